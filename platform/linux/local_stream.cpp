#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "quillon/platform/linux/abstract_socket.hpp"
#include "quillon/platform/files.hpp"

namespace quillon::platform {

using asio::local::stream_protocol;

struct LocalStream::Impl {
  explicit Impl(stream_protocol::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

  // The deadline's handler runs on the stream's executor, as its reads and
  // writes do, so the flag needs no lock.
  void arm(Clock::time_point deadline, const std::shared_ptr<Impl>& self) {
    timer.expires_at(deadline);
    timer.async_wait([weak = std::weak_ptr<Impl>(self)](const std::error_code& ec) {
      const auto impl = weak.lock();
      if (ec || !impl) return;
      impl->expired = true;
      std::error_code ignored;
      impl->socket.close(ignored);
    });
  }
  void close() {
    timer.cancel();
    std::error_code ignored;
    socket.close(ignored);
  }

  stream_protocol::socket socket;
  asio::steady_timer timer;
  bool expired = false;
};

namespace {

// The system's errors in the standard library's category, as a named-pipe
// backend would give them; asio's other errors (the end of the stream) as they are.
std::error_code system_error(const std::error_code& ec) {
  if (ec.category() == asio::system_category()) return {ec.value(), std::system_category()};
  return ec;
}

// A listener whose backlog is full refuses at once; such a connect is retried.
bool is_busy(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::no_buffer_space;
}

}  // namespace

namespace abstract_socket {

stream_protocol::endpoint endpoint(std::string_view name) {
  // A leading NUL byte puts the name in the abstract namespace: no file on
  // disk, gone when the listener closes.
  std::string address(1, '\0');
  address += name;
  return stream_protocol::endpoint(address);
}

LocalStream adopt(stream_protocol::socket socket) {
  return LocalStream(std::make_shared<LocalStream::Impl>(std::move(socket)));
}

}  // namespace abstract_socket

asio::awaitable<Result<LocalStream, std::error_code>> LocalStream::connect(std::string_view name,
                                                                           Clock::duration limit) {
  stream_protocol::endpoint address;
  try {
    address = abstract_socket::endpoint(name);
  } catch (const std::system_error& e) {
    co_return fail(system_error(e.code()));
  }
  const auto executor = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>(stream_protocol::socket(executor));
  const auto deadline = Clock::now() + limit;
  impl->arm(deadline, impl);
  for (;;) {
    std::error_code ec;
    if (!impl->expired) {
      co_await impl->socket.async_connect(address, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (impl->expired) {
      impl->close();
      co_return fail(std::error_code(ETIMEDOUT, std::system_category()));
    }
    if (!ec) {
      impl->socket.remote_endpoint(ec);  // a refused busy connect may still report success
      if (ec == asio::error::not_connected) ec = asio::error::would_block;
    }
    if (!ec) {
      impl->timer.cancel();
      co_return LocalStream(std::move(impl));
    }
    if (!is_busy(ec) || Clock::now() >= deadline) {
      impl->close();
      co_return fail(system_error(ec));
    }
    std::error_code ignored;
    impl->socket.close(ignored);
    asio::steady_timer pause(executor, std::chrono::milliseconds(10));
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<Result<std::size_t, std::error_code>> LocalStream::read_some(std::span<char> buffer) {
  std::error_code ec;
  const std::size_t n = co_await impl_->socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(system_error(ec));
  co_return n;
}

asio::awaitable<std::error_code> LocalStream::write_all(std::span<const char> bytes) {
  std::error_code ec;
  co_await asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return system_error(ec);
}

Result<bool> LocalStream::peer_is_same_user() const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return fail(files::os_error_text(errno));
  }
  return credentials.uid == ::geteuid();
}

void LocalStream::close_at(Clock::time_point deadline) { impl_->arm(deadline, impl_); }

bool LocalStream::timed_out() const { return impl_->expired; }

void LocalStream::close() { impl_->close(); }

}  // namespace quillon::platform
