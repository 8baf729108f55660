#pragma once
// A container peer on an abstract socket.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "quillon/platform/linux/abstract_socket.hpp"
#include "quillon/testing/harness.hpp"

namespace quillon::testing {

using asio::local::stream_protocol;
using namespace std::chrono_literals;

inline std::string unique_app_name() {
  static std::atomic<int> counter{0};
  return "peer-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

inline std::string frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size() + 4);
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + std::string(payload);
}

inline std::string length_field(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// What the container peer does with a connection.
struct Script {
  std::string reply;            // bytes written once the request frame was read
  bool hold_open = false;       // then wait until the client closes
  std::chrono::milliseconds accept_delay{0};
  int backlog = 8;
  std::chrono::milliseconds serve_for = quillon::testing::wait_bound();  // then it gives up
  bool close_unread = false;  // close after the length field, the request unread
};

// A container peer on the abstract socket `socket_name`, serving one
// connection (after dropping any made before its accept delay ends).
class Peer {
 public:
  Peer(const std::string& socket_name, Script script) : script_(std::move(script)), acceptor_(io_) {
    acceptor_.open();
    acceptor_.bind(platform::abstract_socket::endpoint(socket_name));
    acceptor_.listen(script_.backlog);
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run_for(script_.serve_for); });
  }
  ~Peer() { join(); }
  // Ends serving at once.
  void stop() {
    io_.stop();
    join();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // The request payload received (after join()).
  const std::string& request() const { return request_; }
  const std::string& length_bytes() const { return length_; }
  int connections() const { return connections_; }

 private:
  asio::awaitable<void> serve() {
    asio::error_code ec;
    if (script_.accept_delay.count() > 0) {
      asio::steady_timer timer(io_, script_.accept_delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++connections_;
      length_.assign(4, '\0');
      co_await asio::async_read(socket, asio::buffer(length_), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) continue;  // a connection that sent nothing: wait for the next one
      if (script_.close_unread) co_return;
      const std::uint32_t n = (std::uint32_t(std::uint8_t(length_[0])) << 24) |
                              (std::uint32_t(std::uint8_t(length_[1])) << 16) |
                              (std::uint32_t(std::uint8_t(length_[2])) << 8) | std::uint8_t(length_[3]);
      request_.assign(n - 4, '\0');
      co_await asio::async_read(socket, asio::buffer(request_), asio::redirect_error(asio::use_awaitable, ec));
      co_await asio::async_write(socket, asio::buffer(script_.reply), asio::redirect_error(asio::use_awaitable, ec));
      if (script_.hold_open) {
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
      }
      co_return;
    }
  }

  Script script_;
  asio::io_context io_;
  stream_protocol::acceptor acceptor_;
  std::thread thread_;
  std::string request_, length_;
  int connections_ = 0;
};

}  // namespace quillon::testing
