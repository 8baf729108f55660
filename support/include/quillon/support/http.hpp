#pragma once
// An HTTP client over libcurl for coroutines: redirects (at most 10, never
// from https to http), a total time-out, an optional per-chunk time-out,
// proxies from the environment. A transfer is driven by libcurl's multi
// interface on the awaiting coroutine's executor, so no thread waits for the
// network; cancelling the awaiting operation (aborting its task) ends it with
// ErrorKind::Aborted. Error texts never carry the URL's query (it may hold a
// sign-in token).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <system_error>

#include "quillon/support/result.hpp"

namespace quillon::http {

// The product token sent as User-Agent by every request of the shell.
inline constexpr const char* kUserAgent = "quillon-updater/1.0";

// The wait for one socket that libcurl opened to become readable or writable.
// Waits complete on the executor that the watch was made for. The socket stays
// libcurl's: release() ends the pending waits with operation_aborted and lets
// go of it, so libcurl may close it and its number be reused; a watch never
// closes it, also when destroyed.
class SocketWatch {
 public:
  enum class Ready { Read, Write };
  virtual ~SocketWatch() = default;
  virtual void async_wait(Ready ready, std::function<void(std::error_code)> done) = 0;
  virtual void release() = 0;
};
// Makes the watch of a native socket: the system's is platform::watch_socket.
using SocketWatcher = Result<std::unique_ptr<SocketWatch>, std::error_code> (*)(const asio::any_io_executor& executor,
                                                                                std::uintptr_t socket);

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds total_timeout{30000};
  // When set, a wait of this long for the next body bytes fails with
  // ErrorKind::ChunkTimeout and the text "deadline has elapsed".
  std::optional<std::chrono::milliseconds> chunk_timeout;
  // Bodies read whole by get() beyond this size fail.
  std::size_t max_body = 16 * 1024 * 1024;
  // A PEM file of the certificates to trust in place of the system's.
  std::optional<std::filesystem::path> ca_file;
  // Required: how the transfer's sockets are watched.
  SocketWatcher watch_socket = nullptr;
};

enum class ErrorKind { Transport, Timeout, ChunkTimeout, Aborted, Callback, TooLarge };
struct Error {
  ErrorKind kind;
  std::string message;
};

struct Head {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string content_type;  // the Content-Type header's value, "" when absent
};

struct Response {
  Head head;
  std::string body;
};

// GET, reading the whole body.
asio::awaitable<Result<Response, Error>> get(Request request);

// GET, streaming the body: on_head runs once the head has arrived (its error
// ends the transfer as ErrorKind::Callback with that text), on_chunk for each
// piece of the body as it arrives.
asio::awaitable<Result<void, Error>> stream(Request request, std::function<Status(const Head&)> on_head,
                                            std::function<Status(std::span<const char>)> on_chunk);

// The URL without its query and fragment, for texts and log lines.
std::string redact(std::string_view url);

// Appends key=value to the URL's query by the application/x-www-form-urlencoded
// rules (space as '+', '&' joins an existing query).
Result<std::string> append_query_pair(std::string_view url, std::string_view key, std::string_view value);

}  // namespace quillon::http
