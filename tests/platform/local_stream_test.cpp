/*
 * Exercises LocalStream over abstract-namespace sockets: connecting by name, coroutine reads and
 * writes, refusal when nobody listens, a deadline ending a pending read, and the same-user peer
 * check. Each coroutine call goes through run, which spawns it on a shared io_context and drives
 * that context until its work is done. The raw acceptor for the server side shares the same
 * context. Server sockets accepted outside LocalStream are wrapped with abstract_socket::adopt so
 * the same peer check applies to them.
 */
#include "quillon/platform/local_stream.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>

#include "quillon/platform/linux/abstract_socket.hpp"
#include "quillon/testing/harness.hpp"

namespace platform = quillon::platform;
using asio::local::stream_protocol;
using platform::LocalStream;

namespace {

std::string unique_name(const char* what) {
  return std::string("__quillon_test_") + what + "_" + std::to_string(::getpid()) + ".named_pipe";
}

// Runs `body` as a coroutine on `io` until it ends.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> body) {
  std::optional<T> result;
  // The wrapper stores the awaited value so run can return it after the loop ends; body is moved
  // in because asio awaitables are move-only and are awaited as rvalues.
  auto wrapper = [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(body)); };
  asio::co_spawn(io, wrapper, [](std::exception_ptr e) {
    // An exception from the coroutine is rethrown here and so propagates out of io.run() into the
    // test.
    if (e) std::rethrow_exception(e);
  });
  // The same context is run again for each call, and a context that has run out of work stays
  // stopped until restarted.
  io.restart();
  io.run();
  return std::move(*result);
}

}  // namespace

TEST(LocalStream, AbstractNameConnectsWithoutAFile) {
  const std::string name = unique_name("abstract");
  const auto endpoint = platform::abstract_socket::endpoint(name);
  const std::string path = endpoint.path();
  ASSERT_EQ(path.size(), name.size() + 1);
  EXPECT_EQ(path[0], '\0');
  EXPECT_EQ(path.substr(1), name);

  asio::io_context io;
  stream_protocol::acceptor acceptor(io, endpoint);
  auto client = run(io, LocalStream::connect(name, std::chrono::seconds(5)));
  ASSERT_TRUE(client) << client.error().message();
  // The coroutine connect already completed against the listen backlog, so this synchronous accept
  // does not wait.
  stream_protocol::socket server = acceptor.accept();
  EXPECT_FALSE(std::filesystem::exists(name));

  const std::string ping = "ping";
  // write_all yields an error value that tests false on success.
  EXPECT_FALSE(run(io, client->write_all(ping)));
  std::string got(4, '\0');
  asio::read(server, asio::buffer(got));
  EXPECT_EQ(got, ping);

  asio::write(server, asio::buffer(std::string("pong")));
  server.shutdown(stream_protocol::socket::shutdown_send);
  std::string answer(8, '\0');
  // answer has room for 8 bytes but read_some may return fewer; with "pong" sent, *read is 4 and
  // only that prefix is compared.
  const auto read = run(io, client->read_some(answer));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(answer.substr(0, *read), "pong");

  auto same_client = client->peer_is_same_user();
  ASSERT_TRUE(same_client.has_value()) << same_client.error();
  EXPECT_TRUE(*same_client);
  // adopt wraps the raw accepted socket in the same stream type, so the server end is checked with
  // the same call as the client.
  auto same_server = platform::abstract_socket::adopt(std::move(server)).peer_is_same_user();
  ASSERT_TRUE(same_server.has_value()) << same_server.error();
  EXPECT_TRUE(*same_server);
}

TEST(LocalStream, NoListenerMeansConnectionRefused) {
  asio::io_context io;
  const auto client = run(io, LocalStream::connect(unique_name("absent"), std::chrono::seconds(5)));
  ASSERT_FALSE(client);
  // The error is compared with the portable errc value rather than with a platform error number.
  EXPECT_EQ(client.error(), std::errc::connection_refused);
}

TEST(LocalStream, ADeadlineEndsAPendingRead) {
  const std::string name = unique_name("deadline");
  asio::io_context io;
  stream_protocol::acceptor acceptor(io, platform::abstract_socket::endpoint(name));
  auto client = run(io, LocalStream::connect(name, std::chrono::seconds(5)));
  ASSERT_TRUE(client) << client.error().message();
  stream_protocol::socket server = acceptor.accept();  // open, silent
  EXPECT_FALSE(client->timed_out());
  // Only this deadline can end the read below, because the server end is kept alive; timed_out
  // then tells the deadline apart from other failures.
  client->close_at(LocalStream::Clock::now() + std::chrono::milliseconds(50));
  char byte;
  EXPECT_FALSE(run(io, client->read_some({&byte, 1})));
  EXPECT_TRUE(client->timed_out());
}

TEST(LocalStream, PeerOfAnotherUserIsRecognised) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const std::string name = unique_name("other_user");
  asio::io_context io;
  stream_protocol::acceptor acceptor(io, platform::abstract_socket::endpoint(name));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    for (std::size_t k = 0; k < name.size(); ++k) address.sun_path[k + 1] = name[k];
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(3);
    char byte;
    (void)::read(fd, &byte, 1);
    ::_exit(0);
  }
  // Bounded wait: a child that cannot connect must not hang the test.
  stream_protocol::socket server(io);
  bool accepted = false;
  acceptor.async_accept(server, [&](const asio::error_code& ec) { accepted = !ec; });
  io.run_for(quillon::testing::wait_bound());
  std::optional<quillon::Result<bool>> same;
  if (accepted) {
    auto stream = platform::abstract_socket::adopt(std::move(server));
    same = stream.peer_is_same_user();
    // Closing here ends the child's blocking read, so the waitpid below can return.
    stream.close();
  }
  // A child whose connection was never accepted may block forever, so it is killed before being
  // reaped.
  if (!accepted) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(accepted) << "child exit status " << status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // ASSERT_TRUE above returns early when nothing was accepted, so same holds a value here.
  ASSERT_TRUE(same->has_value()) << same->error();
  EXPECT_FALSE(**same);
}
