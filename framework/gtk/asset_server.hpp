#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"
#include "quillon/framework/config.hpp"

namespace quillon::framework::gtk {

// Serves the embedded assets on the app scheme. Each asset is decompressed
// once, on its first request, and kept for the life of the server.
class AssetServer {
 public:
  explicit AssetServer(std::span<const Asset> assets) : assets_(assets) {}

  void serve(WebKitURISchemeRequest* request);

  // The colour that the page names in its <meta name="theme-color">: a web
  // view painted with it before the page's first paint shows no white flash.
  std::optional<std::string> theme_color(std::string_view page);

 private:
  GBytes* content(const Asset& asset);
  std::span<const Asset> assets_;
  std::unordered_map<const Asset*, GBytesPtr> cache_;
};

// The asset path of a request path: percent-decoded, without query,
// fragment and leading slashes; none when the escapes are invalid.
std::optional<std::string> asset_path(std::string_view request_path);

// The content of the first <meta name="theme-color"> of the document's head.
std::optional<std::string> theme_color_of(std::string_view html);

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace quillon::framework::gtk
