/*
 * Tests the container IPC client against a scripted peer on an abstract socket. Each request is
 * sent through `send`, which runs one `send_container_request` coroutine to completion on a
 * private io_context. The tests then check three things: the reply, or the local error reply it
 * becomes; the bytes the peer received; and the captured log lines. Framing, size bounds,
 * timeouts, connect retries, credential refusal and token masking are each exercised. Each test
 * starts with an empty log capture, so log assertions see only that test's records.
 */
#include "plugins/container_client/ipc_client.hpp"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "peer.hpp"
#include "quillon/platform/linux/abstract_socket.hpp"
#include "quillon/testing/log_capture.hpp"

namespace quillon::plugins::container_client {
namespace {

using testing::frame;
using testing::length_field;
using testing::Peer;
using testing::unique_app_name;
using asio::local::stream_protocol;
using namespace std::chrono_literals;

const std::string kIpcClientTarget = "quillon::plugins::container_client::ipc_client";

json::Value send(const std::string& app, const std::string& type, std::optional<json::Value> value = std::nullopt,
                 RequestLimits limits = {}) {
  asio::io_context io;
  // `io.run()` returns once the only spawned coroutine finishes, so `get()` never blocks. If the
  // coroutine threw, `get()` rethrows the exception into the test.
  auto result = asio::co_spawn(io, send_container_request(app, type, std::move(value), limits), asio::use_future);
  io.run();
  return result.get();
}

std::uint32_t error_code_of(const json::Value& reply) { return reply.at("error").at("code").get<std::uint32_t>(); }

class IpcClient : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_log_records(); }
  static std::vector<std::string> errors() { return testing::messages(kIpcClientTarget, spdlog::level::err); }
};

TEST_F(IpcClient, SocketNameTakesFiveHexDigitsOfTheMd5AndLogsIt) {
  // The socket name depends only on the app name, so a `Peer` bound to
  // `container_socket_name(app)` is the endpoint the client dials for `app`.
  EXPECT_EQ(container_socket_name("abc"), "__container_90015.named_pipe");
  EXPECT_EQ(container_socket_name(""), "__container_d41d8.named_pipe");
  EXPECT_NE(container_socket_name("ABC"), container_socket_name("abc"));
  const auto lines = testing::messages(kIpcClientTarget, spdlog::level::info);
  ASSERT_EQ(lines.size(), 4u);  // one per call
  EXPECT_EQ(lines[0], "Socket file path: __container_90015.named_pipe, app name: abc");
}

TEST_F(IpcClient, RequestsAreCompactWithTypeFirstAndSortedValues) {
  struct Case {
    std::string type;
    std::optional<json::Value> value;
    std::string text;
  };
  // The last case shows that keys are sorted at every depth and arrays keep their order. Non-ASCII
  // text stays unescaped, and `type` always comes before `value`.
  const Case cases[] = {
      {"unauth", std::nullopt, R"({"type":"unauth","value":{}})"},
      {"get_tasks_detail", std::nullopt, R"({"type":"get_tasks_detail","value":{}})"},
      {"auth_by_token", json::Value{{"token", ""}}, R"({"type":"auth_by_token","value":{"token":""}})"},
      {"x", json::parse(R"({"b":1,"a":{"d":[2,{"z":0,"y":1}],"c":"é"}})").value(),
       R"({"type":"x","value":{"a":{"c":"é","d":[2,{"y":1,"z":0}]},"b":1}})"},
  };
  for (const auto& c : cases) {
    const auto text = encode_ipc_request(c.type, c.value);
    ASSERT_TRUE(text) << c.type;
    EXPECT_EQ(*text, c.text);
  }
  // 28 is the length of `{"type":"unauth","value":{}}`. The peer test below sees 0x20 = 32 in the
  // length field, so the field counts its own 4 bytes.
  EXPECT_EQ(encode_ipc_request("unauth", std::nullopt)->size(), 28u);
  EXPECT_EQ(encode_ipc_request("get_tasks_detail", std::nullopt)->size(), 38u);
  // A value holding invalid UTF-8 yields no encoding at all, rather than an escaped string.
  EXPECT_FALSE(encode_ipc_request("auth_by_token", json::Value{{"token", "\xff\xfe"}}));
}

TEST_F(IpcClient, LocalErrorReplyIsErrorThenPayload) {
  EXPECT_EQ(ipc_error_reply({5000, "容器尚未启动"}, "").dump(),
            R"({"error":{"code":5000,"desc":"容器尚未启动"},"payload":""})");
}

TEST_F(IpcClient, UnencodableRequestGives5030WithoutConnecting) {
  const auto reply = send(unique_app_name(), "auth_by_token", json::Value{{"token", "\xc3"}});
  EXPECT_EQ(reply.dump(), R"({"error":{"code":5030,"desc":"无效的请求参数"},"payload":""})");
  // Not even the info line that names the socket is logged, so encoding fails before the socket
  // name is worked out or a connection is tried.
  EXPECT_TRUE(testing::log_records().empty());
}

TEST_F(IpcClient, AnsweringPeerGetsOneFrameAndItsReplyComesBackSorted) {
  const auto app = unique_app_name();
  // The duplicate "code" key checks that the last occurrence wins. The unsorted "payload" checks
  // that the reply is re-serialised with sorted keys.
  Peer peer(container_socket_name(app), {frame(R"({"payload":{"b":1,"a":2},"error":{"code":0,"code":7}})")});
  const auto reply = send(app, "unauth");
  peer.join();
  EXPECT_EQ(peer.length_bytes(), std::string("\0\0\0\x20", 4));
  EXPECT_EQ(peer.request(), R"({"type":"unauth","value":{}})");
  EXPECT_EQ(reply.dump(), R"({"error":{"code":7},"payload":{"a":2,"b":1}})");
  const auto debug = testing::messages(kIpcClientTarget, spdlog::level::debug);
  // The second debug line is the raw text of the answer, duplicate key and original order
  // included, not the parsed value.
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0], R"(Send msg: {"type":"unauth","value":{}})");
  EXPECT_EQ(debug[1], R"(Server answered: {"payload":{"b":1,"a":2},"error":{"code":0,"code":7}})");
  EXPECT_TRUE(errors().empty());
}

TEST_F(IpcClient, RepliesThatAreNotOneJsonDocumentOrFramedBadlyGive5010) {
  struct Case {
    std::string name;
    std::string reply;
    std::string error_line;
  };
  // A length field of 0xFFFFFFFF is reported as 4294967291 = 0xFFFFFFFF − 4 payload bytes, and 64
  // MiB + 5 as 67108865, one more than the 67108864 bound. In the cut-short case, a field of 104
  // promises 100 payload bytes, but only 7 arrive before EOF.
  const Case cases[] = {
      {"closed without answer", "",
       "Failed to send request: error: Failed to read the reply's length field\n\nCaused by:\n    End of file"},
      {"short length field", std::string("\0\0", 2),
       "Failed to send request: error: Failed to read the reply's length field\n\nCaused by:\n    End of file"},
      {"length field 0", length_field(0), "Failed to send request: error: Invalid reply length field 0: less than 4"},
      {"length field 3", length_field(3), "Failed to send request: error: Invalid reply length field 3: less than 4"},
      {"huge length field", length_field(0xFFFFFFFF),
       "Failed to send request: error: Reply of 4294967291 bytes refused: more than 67108864"},
      {"just above the bound", length_field(64u * 1024 * 1024 + 5),
       "Failed to send request: error: Reply of 67108865 bytes refused: more than 67108864"},
      {"payload cut short", length_field(104) + "{\"a\":1}",
       "Failed to send request: error: Failed to read the reply\n\nCaused by:\n    End of file"},
      {"invalid utf-8", frame("\"\xff\""),
       "Failed to send request: error: The reply is not UTF-8\n\nCaused by:\n    invalid utf-8 sequence of 1 bytes "
       "from index 1"},
      {"empty payload", frame(""), "Failed to parse response: error: "},
      {"not json", frame("{\"a\":"), "Failed to parse response: error: "},
      {"two documents", frame("{} {}"), "Failed to parse response: error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears the capture again, so `errors()` holds exactly this case's line.
    testing::clear_log_records();
    const auto app = unique_app_name();
    Peer peer(container_socket_name(app), {c.reply});
    const auto reply = send(app, "get_sources");
    peer.join();
    EXPECT_EQ(reply.dump(), R"({"error":{"code":5010,"desc":"连接容器失败"},"payload":""})");
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    // Only a prefix is compared, because the parser's message after `error: ` is left unchecked.
    EXPECT_EQ(lines[0].substr(0, c.error_line.size()), c.error_line);
  }
}

TEST_F(IpcClient, AResetConnectionGives5010WithTheSystemError) {
  const auto app = unique_app_name();
  // A peer that closes with the request unread resets the connection.
  Peer peer(container_socket_name(app), {.reply = "", .close_unread = true});
  const auto reply = send(app, "get_sources");
  peer.join();
  EXPECT_EQ(error_code_of(reply), 5010u);
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to send request: error: Failed to read the reply's length field"
                                               "\n\nCaused by:\n    Connection reset by peer (os error 104)"});
}

TEST_F(IpcClient, AnyJsonDocumentIsAReplyAndTrailingBytesAreIgnored) {
  struct Case {
    std::string reply;
    std::string value;
  };
  // The second case also shows that a reply can be followed by garbage bytes after its frame.
  const std::string big(100000, 'x');  // larger than the reading buffer
  const Case cases[] = {
      {frame(" \"text\" "), R"("text")"},
      {frame("[1,2]") + "garbage after the frame", "[1,2]"},
      {frame("\"" + big + "\""), "\"" + big + "\""},
  };
  for (const auto& c : cases) {
    const auto app = unique_app_name();
    // With `hold_open` the peer waits for the client to close first. Getting a result therefore
    // shows the client stops at the frame's end instead of reading to EOF.
    Peer peer(container_socket_name(app), {c.reply, true});
    EXPECT_EQ(send(app, "get_user_info").dump(), c.value);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(IpcClient, NoContainerGives5000AtOnce) {
  const auto reply = send(unique_app_name(), "get_basic_info");
  EXPECT_EQ(reply.dump(), R"({"error":{"code":5000,"desc":"容器尚未启动"},"payload":""})");
  const auto lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  // With no listener on the abstract name, `connect` fails at once with ECONNREFUSED (111), and no
  // wait is spent.
  EXPECT_EQ(lines[0], "Failed to connect ipc server: Connection refused (os error 111)");
}

TEST_F(IpcClient, SilentContainerTimesOutWith5020) {
  const auto app = unique_app_name();
  Peer peer(container_socket_name(app), {"", true});
  // The limits are {connect limit, reply timeout}. The peer reads the request, writes nothing and
  // holds the connection open, so only the 300 ms timeout ends the wait.
  const auto reply = send(app, "get_tasks_detail", std::nullopt, {30s, 300ms});
  peer.join();
  EXPECT_EQ(reply.dump(), R"({"error":{"code":5020,"desc":"请求容器超时"},"payload":""})");
  const auto lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Timeout to send request: ", 0), 0u);
}

TEST_F(IpcClient, BusyContainerIsWaitedForWithinTheConnectLimit) {
  const auto app = unique_app_name();
  // The filler fills the backlog until the peer starts accepting.
  Peer peer(container_socket_name(app), {frame("{\"ok\":true}"), false, 300ms, 0});
  asio::io_context io;
  stream_protocol::socket filler(io);
  filler.connect(platform::abstract_socket::endpoint(container_socket_name(app)));
  filler.close();
  EXPECT_EQ(send(app, "get_basic_info").dump(), R"({"ok":true})");
  peer.join();
  EXPECT_EQ(peer.connections(), 2);
}

TEST_F(IpcClient, ContainerBusyBeyondTheConnectLimitGives5000) {
  const auto app = unique_app_name();
  // Here the accept delay (2000 ms) is far beyond the 200 ms connect limit. The filler stays open
  // and keeps the backlog full, so the client gives up with 5000.
  Peer peer(container_socket_name(app), {frame("{}"), false, 2000ms, 0});
  asio::io_context io;
  stream_protocol::socket filler(io);
  filler.connect(platform::abstract_socket::endpoint(container_socket_name(app)));
  EXPECT_EQ(error_code_of(send(app, "get_basic_info", std::nullopt, {200ms, 30s})), 5000u);
  // `stop()` ends the peer before its delay expires, so it never accepted anything.
  peer.stop();
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(IpcClient, TokenIsSentButNeverLogged) {
  const auto app = unique_app_name();
  Peer peer(container_socket_name(app), {frame(R"({"error":{"code":0},"payload":""})")});
  const std::string token = "s3cr3t-t0ken-value";
  const auto reply = send(app, "auth_by_token", json::Value{{"token", token}});
  peer.join();
  EXPECT_EQ(error_code_of(reply), 0u);
  // The peer receives the real token, while every log record is checked for its absence and the
  // debug line shows `***` in its place.
  EXPECT_EQ(peer.request(), R"({"type":"auth_by_token","value":{"token":")" + token + R"("}})");
  const auto debug = testing::messages(kIpcClientTarget, spdlog::level::debug);
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug[0], R"(Send msg: {"type":"auth_by_token","value":{"token":"***"}})");
  for (const auto& record : testing::log_records()) EXPECT_EQ(record.message.find(token), std::string::npos);
}

TEST_F(IpcClient, PeerOfAnotherUserIsRefusedBeforeTheTokenIsSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const auto app = unique_app_name();
  const auto endpoint = platform::abstract_socket::endpoint(container_socket_name(app));
  // The pipe makes the parent wait until the child is listening. Without it the client could find
  // no listener and fail for the wrong reason.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // the peer, as nobody: listens, and reports what it receives
    // The group is dropped before the user, because after `setuid` to an unprivileged user
    // `setgid` would fail. Exit codes 2 and 3 mark setup failures, so they never pass as the
    // success code 0.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, static_cast<const sockaddr*>(endpoint.data()), endpoint.size()) != 0) ::_exit(3);
    ::listen(listener, 4);
    (void)::write(ready[1], "r", 1);
    const int connection = ::accept(listener, nullptr, nullptr);
    char byte;
    // A read of 0 (EOF) or an error means the client closed without writing, which gives exit code
    // 0.
    const auto got = ::read(connection, &byte, 1);
    ::_exit(got > 0 ? 1 : 0);  // 1: the client sent something
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const auto reply = send(app, "auth_by_token", json::Value{{"token", "t"}});
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(error_code_of(reply), 5000u);
  // An exit status of 0 proves the client refused the peer by its credentials before writing any
  // byte of the request, token included.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer received bytes";
  const auto lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Failed to connect ipc server: the peer runs as another user");
}

}  // namespace
}  // namespace quillon::plugins::container_client
