#include "quillon/support/http.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>

#include "quillon/support/progress.hpp"

namespace quillon::http {
namespace {

using Clock = std::chrono::steady_clock;
using HeadHandler = std::function<std::optional<Error>(const Head&)>;
using ChunkHandler = std::function<std::optional<Error>(std::span<const char>)>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Replaces every URL inside a message by its redacted form.
std::string redact_urls(std::string_view text) {
  auto is_scheme_char = [](char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; };
  auto ends_url = [](char c) { return is_space(c) || c == '\'' || c == '"' || c == '<' || c == '>'; };
  std::string out;
  std::size_t pos = 0;
  for (std::size_t mark; (mark = text.find("://", pos)) != std::string_view::npos;) {
    std::size_t begin = mark, end = mark + 3;
    while (begin > pos && is_scheme_char(text[begin - 1])) --begin;
    while (end < text.size() && !ends_url(text[end])) ++end;
    out.append(text.substr(pos, begin - pos));
    out += redact(text.substr(begin, end - begin));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

struct Transfer {
  Transfer(const Request& r, const HeadHandler& h, const ChunkHandler& c) : request(r), on_head(h), on_chunk(c) {}
  const Request& request;
  const HeadHandler& on_head;
  const ChunkHandler& on_chunk;
  Head head;
  bool has_location = false;
  bool chunked = false;
  bool head_done = false;  // the final response's head was delivered
  Clock::time_point last_bytes;
  std::optional<Error> failure;  // why a callback stopped the transfer

  bool deliver_head() {
    head_done = true;
    last_bytes = Clock::now();
    if (chunked) head.content_length.reset();
    failure = on_head(head);
    return !failure;
  }
};

// Sees the heads of every response (redirects and interim ones included) and
// delivers the final one.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * count;
  if (t.head_done) return len;  // trailers
  std::string_view line = trim(std::string_view(data, len));
  if (line.substr(0, 5) == "HTTP/") {
    t.head = Head{};
    t.has_location = false;
    t.chunked = false;
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), t.head.status);
    }
    return len;
  }
  if (line.empty()) {
    bool interim = t.head.status < 200;
    bool followed = t.head.status >= 300 && t.head.status < 400 && t.has_location;
    if (interim || followed) return len;
    return t.deliver_head() ? len : 0;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
  if (iequals(name, "content-length")) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
      t.head.content_length = n;
    else
      t.head.content_length.reset();
  } else if (iequals(name, "content-type")) {
    t.head.content_type = std::string(value);
  } else if (iequals(name, "location")) {
    t.has_location = true;
  } else if (iequals(name, "transfer-encoding")) {
    t.chunked = true;
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * count;
  if (!t.head_done && !t.deliver_head()) return 0;
  t.last_bytes = Clock::now();
  t.failure = t.on_chunk(std::span<const char>(data, len));
  return t.failure ? 0 : len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request.abort && t.request.abort->load()) {
    t.failure = Error{ErrorKind::Aborted, "the transfer was aborted"};
    return 1;
  }
  if (t.request.chunk_timeout && t.head_done && Clock::now() - t.last_bytes > *t.request.chunk_timeout) {
    t.failure = Error{ErrorKind::ChunkTimeout, "deadline has elapsed"};
    return 1;
  }
  return 0;
}

bool is_https(std::string_view url) { return url.size() >= 8 && iequals(url.substr(0, 8), "https://"); }

Result<void, Error> transfer(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(Error{ErrorKind::Transport, "failed to create an HTTP client"});
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    if ((name + value).find_first_of("\r\n") != std::string::npos) {
      return fail(Error{ErrorKind::Transport, "invalid request header: " + name});
    }
    curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (!grown) return fail(Error{ErrorKind::Transport, "out of memory"});
    headers.release();
    headers.reset(grown);
  }

  Transfer t{request, on_head, on_chunk};
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // A redirect may carry the query (and its token) along: never to plain http from https.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(h);
  if (t.failure) return fail(std::move(*t.failure));
  if (rc == CURLE_OK) {
    if (!t.head_done && !t.deliver_head()) return fail(std::move(*t.failure));
    return {};
  }
  std::string message = curl_easy_strerror(rc);
  if (std::string_view detail = trim(errbuf); !detail.empty() && detail != message) message += ": " + std::string(detail);
  ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Transport;
  return fail(Error{kind, redact_urls(message)});
}

}  // namespace

Result<Response, Error> get(const Request& request) {
  Response response;
  auto too_large = [&] {
    return Error{ErrorKind::TooLarge, "response body is larger than " + std::to_string(request.max_body) + " bytes"};
  };
  auto result = transfer(
      request,
      [&](const Head& head) -> std::optional<Error> {
        response.head = head;
        if (head.content_length) {
          if (*head.content_length > request.max_body) return too_large();
          response.body.reserve(static_cast<std::size_t>(*head.content_length));
        }
        return std::nullopt;
      },
      [&](std::span<const char> chunk) -> std::optional<Error> {
        if (chunk.size() > request.max_body - response.body.size()) return too_large();
        response.body.append(chunk.data(), chunk.size());
        return std::nullopt;
      });
  if (!result) return fail(std::move(result).error());
  return response;
}

Result<void, Error> stream(const Request& request, const std::function<Status(const Head&)>& on_head,
                           const std::function<Status(std::span<const char>)>& on_chunk) {
  auto as_failure = [](Status status) -> std::optional<Error> {
    if (status) return std::nullopt;
    return Error{ErrorKind::Callback, std::move(status).error()};
  };
  return transfer(
      request, [&](const Head& head) { return as_failure(on_head(head)); },
      [&](std::span<const char> chunk) { return as_failure(on_chunk(chunk)); });
}

Result<void, DownloadError> download(const Request& request, const std::filesystem::path& path,
                                     const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  using Kind = DownloadError::Kind;
  const auto file_error = [] { return DownloadError{Kind::File, 0, errno, {}}; };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return fail(file_error());

  std::uint64_t total = 0;
  ProgressGate gate;
  std::optional<DownloadError> failure;  // set by the callbacks; wins over the client's text
  const auto on_head = [&](const Head& head) -> Status {
    if (head.status < 200 || head.status > 299) failure = DownloadError{Kind::Status, head.status, 0, {}};
    else if (!head.content_length) failure = DownloadError{Kind::NoContentLength, head.status, 0, {}};
    if (failure) return fail(std::string("download refused"));
    total = *head.content_length;
    gate = ProgressGate();  // the 200 ms count starts with the head
    return {};
  };
  const auto on_chunk = [&](std::span<const char> chunk) -> Status {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      failure = file_error();
      return fail(std::string("write failed"));
    }
    if (gate.add(chunk.size())) progress(gate.downloaded(), total);
    return {};
  };
  auto streamed = stream(request, on_head, on_chunk);
  if (failure) return fail(std::move(*failure));
  if (!streamed) return fail(DownloadError{Kind::Transfer, 0, 0, std::move(streamed.error().message)});
  if (gate.final_due()) progress(gate.downloaded(), total);
  if (std::fclose(file.release()) != 0) return fail(file_error());
  return {};
}

std::string redact(std::string_view url) {
  std::size_t authority = url.find("://");
  std::string out;
  if (authority != std::string_view::npos) {
    authority += 3;
    std::size_t authority_end = url.find_first_of("/?#\\", authority);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
    out.append(url.substr(0, authority));
    if (at != std::string_view::npos) url.remove_prefix(authority + at + 1);
    else url.remove_prefix(authority);
  }
  out.append(url.substr(0, url.find_first_of("?#")));
  return out;
}

Result<std::string> append_query_pair(std::string_view url, std::string_view key, std::string_view value) {
  {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return fail(std::string("out of memory"));
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0);
    if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  auto encode = [](std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
      if (is_alnum(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  std::size_t hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
  std::string out(base);
  std::size_t question = base.find('?');
  if (question == std::string_view::npos)
    out += '?';
  else if (question + 1 < base.size())
    out += '&';
  encode(out, key);
  out += '=';
  encode(out, value);
  out.append(fragment);
  return out;
}

}  // namespace quillon::http
