/*
 * Checks that a name becomes a Linux abstract-namespace endpoint, with a leading NUL byte and no
 * file created. It also checks that the endpoint carries bytes, that a connection is refused when
 * nobody listens, and that peer_is_same_user tells a same-user peer from one under another uid.
 * For the other-uid case, a forked child connects using raw system calls.
 */
#include "quillon/platform/local_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>

namespace platform = quillon::platform;
using asio::local::stream_protocol;

namespace {

std::string unique_name(const char* what) {
  // The process id keeps parallel runs of the test binary from binding the same abstract name.
  return std::string("__quillon_test_") + what + "_" + std::to_string(::getpid()) + ".named_pipe";
}

}  // namespace

TEST(LocalSocket, AbstractNameConnectsWithoutAFile) {
  const std::string name = unique_name("abstract");
  const auto endpoint = platform::local_endpoint(name);
  const std::string path = endpoint.path();
  ASSERT_EQ(path.size(), name.size() + 1);
  EXPECT_EQ(path[0], '\0');
  EXPECT_EQ(path.substr(1), name);

  asio::io_context io;
  stream_protocol::acceptor acceptor(io, endpoint);
  stream_protocol::socket client(io);
  client.connect(platform::local_endpoint(name));
  // The connect above completes against the listen backlog, so accepting afterwards on the same
  // thread does not block.
  stream_protocol::socket server = acceptor.accept();
  // The path is relative to the working directory: an abstract name must leave no file there.
  EXPECT_FALSE(std::filesystem::exists(name));

  const std::string ping = "ping";
  asio::write(client, asio::buffer(ping));
  std::string got(4, '\0');
  asio::read(server, asio::buffer(got));
  EXPECT_EQ(got, ping);

  auto same_server = platform::peer_is_same_user(server);
  ASSERT_TRUE(same_server.has_value()) << same_server.error();
  EXPECT_TRUE(*same_server);
  auto same_client = platform::peer_is_same_user(client);
  ASSERT_TRUE(same_client.has_value());
  EXPECT_TRUE(*same_client);
}

TEST(LocalSocket, NoListenerMeansConnectionRefused) {
  asio::io_context io;
  stream_protocol::socket client(io);
  asio::error_code ec;
  client.connect(platform::local_endpoint(unique_name("absent")), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST(LocalSocket, PeerOfAnotherUserIsRecognised) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const std::string name = unique_name("other_user");
  asio::io_context io;
  stream_protocol::acceptor acceptor(io, platform::local_endpoint(name));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Counts the family field, the leading NUL and the name with no terminator, because an
    // abstract name's length is part of the name; a 20-character name gives 21 bytes of sun_path.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    for (std::size_t k = 0; k < name.size(); ++k) address.sun_path[k + 1] = name[k];
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(3);
    // The blocking read keeps the connection open until the parent closes its side, which it does
    // after asking for the peer's user.
    char byte;
    (void)::read(fd, &byte, 1);
    ::_exit(0);
  }
  // Bounded wait: a child that cannot connect must not hang the test.
  stream_protocol::socket server(io);
  bool accepted = false;
  acceptor.async_accept(server, [&](const asio::error_code& ec) { accepted = !ec; });
  io.run_for(std::chrono::seconds(10));
  std::optional<quillon::Result<bool>> same;
  if (accepted) same = platform::peer_is_same_user(server);
  // Closing before waiting ends the child's blocking read, so the waitpid below can return.
  server.close();
  // A child whose connection was never accepted may block in read forever, so it is killed before
  // being reaped.
  if (!accepted) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(accepted) << "child exit status " << status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // ASSERT_TRUE returns early when nothing was accepted, so same holds a value here; in the line
  // after, the outer * opens the optional and the inner one the Result.
  ASSERT_TRUE(same->has_value()) << same->error();
  EXPECT_FALSE(**same);
}
