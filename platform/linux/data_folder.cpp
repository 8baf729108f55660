#include "quillon/platform/data_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <thread>

#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "fd.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/platform/linux/abstract_socket.hpp"
#include "quillon/platform/local_stream.hpp"

namespace quillon::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using asio::local::stream_protocol;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";
// The whole exchange: the one request there is, and its answer.
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "shown\n";
// How often a start looks again at an owner that is starting or ending.
constexpr auto kPause = std::chrono::milliseconds(20);

DataFolderError unusable(const fs::path& dir, const std::string& what, int error) {
  return {DataFolderError::Kind::Unusable,
          "Failed to " + what + " the data folder " + dir.string() + ": " + files::os_error_text(error)};
}

// The socket's address through the opened folder, which keeps it short
// however long the folder's path is.
sockaddr_un socket_address(int dir_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", dir_fd, kSocketName);
  return address;
}

bool same_user(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == ::geteuid();
}

// The lock is held: a socket that a killed owner left is replaced.
Result<Fd, int> listen_in(int dir_fd) {
  struct stat left {};
  if (::fstatat(dir_fd, kSocketName, &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(left.st_mode)) {
    ::unlinkat(dir_fd, kSocketName, 0);
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return fail(errno);
  const sockaddr_un address = socket_address(dir_fd);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  // Peers of other users are refused in any case; this keeps them from connecting at all.
  if (::fchmodat(dir_fd, kSocketName, 0600, 0) != 0) return fail(errno);
  if (::listen(listener.get(), SOMAXCONN) != 0) return fail(errno);
  return listener;
}

void set_timeout(int socket, int option, Clock::duration left) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would wait for ever
  ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv);
}

enum class Asked { Shown, NotListening };

// Asks the owner for its windows. NotListening: nobody listens yet (the owner
// is just starting) or the owner closed without an answer (it is ending).
Result<Asked, DataFolderError> ask_owner(int dir_fd, const fs::path& dir, Clock::time_point deadline) {
  const Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return fail(unusable(dir, "connect to", errno));
  // A blocking connect waits for room in the owner's backlog up to the send timeout.
  set_timeout(socket.get(), SO_SNDTIMEO, deadline - Clock::now());
  set_timeout(socket.get(), SO_RCVTIMEO, deadline - Clock::now());
  const sockaddr_un address = socket_address(dir_fd);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return Asked::NotListening;
    if (errno == EAGAIN || errno == EINPROGRESS) return fail(DataFolderError{DataFolderError::Kind::NoAnswer, ""});
    return fail(unusable(dir, "connect to", errno));
  }
  if (!same_user(socket.get())) return fail(unusable(dir, "connect to", EPERM));
  if (::send(socket.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size())) {
    return Asked::NotListening;
  }
  std::string answer;
  char buffer[16];
  while (answer.size() < kAnswer.size()) {
    const ssize_t n = ::recv(socket.get(), buffer, kAnswer.size() - answer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return fail(DataFolderError{DataFolderError::Kind::NoAnswer, ""});
    if (n <= 0) return Asked::NotListening;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (answer != kAnswer) return Asked::NotListening;
  return Asked::Shown;
}

}  // namespace

struct DataFolderOwner::Impl {
  Fd lock;
  Fd listener;
};

struct LaterStart::Impl {
  explicit Impl(LocalStream s) : stream(std::move(s)) {}
  LocalStream stream;
};

asio::awaitable<Result<LaterStart, std::error_code>> DataFolderOwner::next_start() const {
  // The acceptor owns a copy of the listening socket: a wait dropped with the
  // runtime closes only that copy.
  const auto executor = co_await asio::this_coro::executor;
  stream_protocol::acceptor acceptor(executor);
  std::error_code ec;
  const int copy = ::fcntl(impl_->listener.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) co_return fail(std::error_code(errno, std::system_category()));
  acceptor.assign(stream_protocol(), copy, ec);
  if (ec) {
    ::close(copy);
    co_return fail(ec);
  }
  stream_protocol::socket socket(executor);
  co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(ec);
  co_return LaterStart(std::make_shared<LaterStart::Impl>(abstract_socket::adopt(std::move(socket))));
}

asio::awaitable<bool> LaterStart::asks_to_show(std::chrono::steady_clock::duration limit) {
  LocalStream& stream = impl_->stream;
  const auto same = stream.peer_is_same_user();
  if (!same || !*same) {
    stream.close();
    co_return false;
  }
  stream.close_at(Clock::now() + limit);
  std::string request;
  char buffer[16];
  while (request.size() < kRequest.size()) {
    const auto n = co_await stream.read_some(std::span<char>(buffer, kRequest.size() - request.size()));
    if (!n) break;
    request.append(buffer, *n);
  }
  if (request == kRequest) co_return true;
  stream.close();
  co_return false;
}

asio::awaitable<void> LaterStart::confirm() {
  (void)co_await impl_->stream.write_all(kAnswer);
  impl_->stream.close();
}

Result<std::optional<DataFolderOwner>, DataFolderError> own_data_folder(const fs::path& dir,
                                                                        Clock::duration limit) {
  // Made as the logger would make it, so that what stands in its place is
  // reported the same way.
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (ec) fs::create_directories(dir, ec);
  if (ec) return fail(unusable(dir, "create", ec.value()));
  const Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return fail(unusable(dir, "open", errno));
  Fd lock(::openat(dir_fd.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return fail(unusable(dir, "lock", errno));

  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_in(dir_fd.get());
      if (!listener) return fail(unusable(dir, "listen in", listener.error()));
      return std::optional(DataFolderOwner(std::make_shared<DataFolderOwner::Impl>(
          DataFolderOwner::Impl{std::move(lock), std::move(listener).value()})));
    }
    if (errno != EWOULDBLOCK) return fail(unusable(dir, "lock", errno));
    auto asked = ask_owner(dir_fd.get(), dir, deadline);
    if (!asked) {
      auto error = std::move(asked).error();
      if (error.kind == DataFolderError::Kind::NoAnswer) break;
      return fail(std::move(error));
    }
    if (*asked == Asked::Shown) return std::optional<DataFolderOwner>();
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPause);
  }
  return fail(DataFolderError{DataFolderError::Kind::NoAnswer,
                              "Another process owns the data folder " + dir.string() + " but does not answer"});
}

}  // namespace quillon::platform
