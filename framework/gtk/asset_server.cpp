/*
 * Serves the embedded, Brotli-compressed assets to WebKit's custom-scheme requests and reads a
 * page's theme colour from the same data. A request path becomes an asset path through asset_path
 * and is looked up with find_asset. content then decompresses the asset and caches it per Asset
 * pointer in cache_, and respond sends it with its status, its type and a matching Content-Type
 * header. theme_color takes the same route, so a page read for its colour is already cached when
 * it is served. An unknown path is answered with 404, a corrupt asset with 500.
 */
#include "asset_server.hpp"

#include <algorithm>
#include <regex>

#include <brotli/decode.h>

#include "glib_ptr.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework::gtk {
namespace {

// Our assets are UTF-8; without a charset WebKit would read text as Latin-1.
std::string content_type(std::string_view mime) {
  // Text-like types get the charset suffix: "text/html" becomes "text/html; charset=utf-8", while
  // "image/png" passes through unchanged.
  const bool text = mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
  return text ? std::string(mime) + "; charset=utf-8" : std::string(mime);
}

void respond(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason, const std::string& type) {
  // The stream reads `body` and the declared length is its byte count; the wrappers release this
  // function's references when it returns.
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Scripts only see headers that are set explicitly (streaming WebAssembly
  // compilation insists on its type).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_empty(WebKitURISchemeRequest* request, int status, const char* reason) {
  // Zero-length static bytes give the error answers an empty body.
  const GBytesPtr empty(g_bytes_new_static("", 0));
  respond(request, empty.get(), status, reason, "text/plain");
}

}  // namespace

// Decodes in a loop. Each pass grows the output by 64 KiB or by four times the compressed size,
// whichever is larger, lets the decoder fill what it can, then trims the unused tail. For 10 000
// compressed bytes each pass adds 65 536 bytes, since 40 000 is smaller.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::string output;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result;
  do {
    const size_t used = output.size();
    output.resize(used + std::max<size_t>(65536, compressed.size() * 4));
    size_t available_out = output.size() - used;
    auto* next_out = reinterpret_cast<uint8_t*>(output.data() + used);
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out is the room the decoder left unwritten, so this shrinks the string back to the
    // bytes actually produced.
    output.resize(output.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  // Success with input left over means bytes follow the stream; that case, an error and a stream
  // that still needs more input all give none.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return output;
}

std::optional<std::string> asset_path(std::string_view request_path) {
  // For "/css/a%20b.css?v=2" the query is cut, the slashes are stripped and the escape is decoded,
  // giving "css/a b.css".
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  while (request_path.starts_with('/')) request_path.remove_prefix(1);
  // The unescape call needs a NUL-terminated string, which a string_view does not guarantee.
  const std::string escaped(request_path);
  const GFreePtr<char> decoded(g_uri_unescape_string(escaped.c_str(), nullptr));
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

// Each <meta ...> tag is tested for name=theme-color and then for a quoted content value; the
// first tag with both wins, so `<meta name="theme-color" content="#202020">` gives "#202020". An
// unquoted content value does not match.
std::optional<std::string> theme_color_of(std::string_view html) {
  static const std::regex meta(R"(<meta\b[^>]*>)", std::regex::icase);
  static const std::regex named(R"(\bname\s*=\s*["']?theme-color\b)", std::regex::icase);
  static const std::regex content(R"(\bcontent\s*=\s*["']([^"']*)["'])", std::regex::icase);
  // find is case-sensitive, and when no "<body" occurs npos keeps the whole text.
  html = html.substr(0, html.find("<body"));
  for (std::cregex_iterator tag(html.data(), html.data() + html.size(), meta), end; tag != end; ++tag) {
    const auto& text = (*tag)[0];
    std::cmatch value;
    if (std::regex_search(text.first, text.second, named) &&
        std::regex_search(text.first, text.second, value, content)) {
      return value[1].str();
    }
  }
  return std::nullopt;
}

std::optional<std::string> AssetServer::theme_color(std::string_view page) {
  const auto path = asset_path(page);
  const Asset* asset = path ? find_asset(assets_, *path) : nullptr;
  // A page that is unknown, is not HTML or does not decompress gives none.
  if (!asset || !asset->mime.starts_with("text/html")) return std::nullopt;
  GBytes* body = content(*asset);
  if (!body) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  return theme_color_of(std::string_view(data, size));
}

GBytes* AssetServer::content(const Asset& asset) {
  // Entries are keyed by each Asset's address inside assets_. A failed decompression is not
  // cached, so a corrupt asset is decoded again on every request.
  if (const auto it = cache_.find(&asset); it != cache_.end()) return it->second.get();
  auto decoded = brotli_decompress(asset.brotli);
  if (!decoded) return nullptr;
  // The decoded string moves to the heap and is owned by the GBytes; its free function deletes the
  // string when the last reference goes.
  auto* owned = new std::string(std::move(*decoded));
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
  return cache_.emplace(&asset, std::move(bytes)).first->second.get();
}

void AssetServer::serve(WebKitURISchemeRequest* request) {
  const char* request_path = webkit_uri_scheme_request_get_path(request);
  // A null path from WebKit is looked up as an empty path.
  const auto path = asset_path(request_path ? request_path : "");
  const Asset* asset = path ? find_asset(assets_, *path) : nullptr;
  if (!asset) return respond_empty(request, 404, "Not Found");
  GBytes* body = content(*asset);
  if (!body) {
    QLOG_ERROR(quillon::log::target("quillon::framework::gtk"), "the embedded asset {} is corrupt", asset->path);
    return respond_empty(request, 500, "Internal Server Error");
  }
  respond(request, body, 200, "OK", content_type(asset->mime));
}

}  // namespace quillon::framework::gtk
