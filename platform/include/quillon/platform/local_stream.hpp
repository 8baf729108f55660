#pragma once
// The client end of a local stream named like a Windows pipe: an
// abstract-namespace Unix socket here, a named pipe on Windows.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>

#include "quillon/support/result.hpp"

namespace quillon::platform {

class LocalStream {
 public:
  using Clock = std::chrono::steady_clock;
  struct Impl;

  // Errors are the system's (std::system_category) unless said otherwise.
  //
  // Connects on the calling coroutine's executor. A listener that is busy (no
  // room for another pending connection) is waited for; the error is
  // std::errc::timed_out when `limit` passes first.
  static asio::awaitable<Result<LocalStream, std::error_code>> connect(std::string_view name, Clock::duration limit);

  // Reads at least one byte; the end of the stream is asio::error::eof.
  asio::awaitable<Result<std::size_t, std::error_code>> read_some(std::span<char> buffer);
  // Writes every byte.
  asio::awaitable<std::error_code> write_all(std::span<const char> bytes);
  // True when the peer runs as our own user.
  Result<bool> peer_is_same_user() const;
  // Closes the stream once `deadline` passes: a pending read or write and
  // every later one fail. A later call replaces the deadline.
  void close_at(Clock::time_point deadline);
  // True when close_at's deadline closed the stream.
  bool timed_out() const;
  void close();

  explicit LocalStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillon::platform
