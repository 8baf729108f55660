#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <cstdio>
#include <memory>

#include "quillon/platform/download.hpp"
#include "quillon/platform/socket_watch.hpp"
#include "quillon/support/http.hpp"
#include "quillon/testing/package_fixtures.hpp"

using quillon::http::ErrorKind;
using quillon::http::Head;
using quillon::http::Request;
using quillon::http::Response;
using quillon::Status;
using namespace std::chrono_literals;

namespace {

using HttpError = quillon::http::Error;
template <class T>
using HttpResult = quillon::Result<T, HttpError>;

// The python server of this folder, started once for the binary, over plain
// HTTP and over TLS with a certificate made for the run.
class LocalServer : public ::testing::Environment {
 public:
  static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  static std::string tls_url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
  }
  static std::filesystem::path certificate() { return scratch_->path() / "cert.pem"; }

  void SetUp() override {
    scratch_ = std::make_unique<quillon::test::ScratchDir>();
    ASSERT_EQ(0, quillon::test::run_in(scratch_->path(),
                                       "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                       "-keyout key.pem -out cert.pem -days 1 -subj /CN=127.0.0.1 "
                                       "-addext subjectAltName=IP:127.0.0.1 2>/dev/null"));
    const std::string key = (scratch_->path() / "key.pem").string();
    server_ = std::make_unique<quillon::testing::PeerProcess>(
        std::vector<std::string>{"python3", QUILLON_TEST_HTTP_SERVER, certificate().string(), key});
    ASSERT_EQ(2, std::sscanf(server_->first_line().c_str(), "%d %d", &port_, &tls_port_));
  }

  void TearDown() override {
    server_.reset();
    scratch_.reset();
  }

 private:
  static inline int port_ = 0;
  static inline int tls_port_ = 0;
  static inline std::unique_ptr<quillon::test::ScratchDir> scratch_;
  std::unique_ptr<quillon::testing::PeerProcess> server_;
};

const auto* const server_env = ::testing::AddGlobalTestEnvironment(new LocalServer);

// Runs one coroutine to its end on a context of its own, on this thread.
template <class T>
T complete(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(work)); }, asio::detached);
  io.run();
  return std::move(*result);
}

HttpResult<Response> blocking_get(const Request& r) { return complete(quillon::http::get(r)); }
HttpResult<void> blocking_stream(const Request& r, std::function<Status(const Head&)> on_head,
                                 std::function<Status(std::span<const char>)> on_chunk) {
  return complete(quillon::http::stream(r, std::move(on_head), std::move(on_chunk)));
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

Request request(const std::string& path) {
  Request r;
  r.url = LocalServer::url(path);
  r.watch_socket = quillon::platform::watch_socket;
  r.total_timeout = quillon::testing::wait_bound();
  return r;
}

// A port on which nothing listens.
int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

struct Recorder {
  std::vector<Head> heads;
  std::string body;
  int chunks_before_head = 0;
  std::function<Status(const Head&)> on_head = [this](const Head& h) {
    heads.push_back(h);
    return Status{};
  };
  std::function<Status(std::span<const char>)> on_chunk = [this](std::span<const char> c) {
    if (heads.empty()) ++chunks_before_head;
    body.append(c.data(), c.size());
    return Status{};
  };
};

TEST(HttpGet, ReadsStatusHeadersAndBody) {
  struct Case {
    std::string path;
    long status;
    std::optional<std::uint64_t> length;
    std::string body;
  };
  const Case cases[] = {
      {"/bytes/300000", 200, 300000, pattern(300000)},
      {"/bytes/0", 200, 0, ""},
      {"/nolength/70000", 200, std::nullopt, pattern(70000)},
      {"/chunked/50000", 200, std::nullopt, pattern(50000)},
      {"/status/404", 404, 10, "status 404"},
      {"/status/500", 500, 10, "status 500"},
      {"/redirect/3", 200, 6, "landed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = blocking_get(request(c.path));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(c.status, r->head.status);
    EXPECT_EQ(c.length, r->head.content_length);
    EXPECT_TRUE(r->body == c.body);
  }
  auto typed = blocking_get(request("/bytes/1"));
  ASSERT_TRUE(typed);
  EXPECT_EQ("application/zip", typed->head.content_type);
}

TEST(HttpGet, SendsHeadersAndTheProductToken) {
  auto plain = blocking_get(request("/echo"));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_NE(std::string::npos, plain->body.find("User-Agent: quillon-updater/1.0")) << plain->body;

  Request r = request("/echo");
  r.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", "other/2"}};
  auto custom = blocking_get(r);
  ASSERT_TRUE(custom) << custom.error().message;
  EXPECT_NE(std::string::npos, custom->body.find("Accept: application/octet-stream"));
  EXPECT_NE(std::string::npos, custom->body.find("User-Agent: other/2"));
  EXPECT_EQ(std::string::npos, custom->body.find("quillon-updater"));

  r.headers = {{"X-Bad", "a\r\nInjected: yes"}};
  EXPECT_FALSE(blocking_get(r));
}

TEST(HttpGet, BoundsTheBody) {
  for (const char* path : {"/bytes/1000", "/chunked/1000", "/nolength/1000"}) {
    SCOPED_TRACE(path);
    Request r = request(path);
    r.max_body = 999;
    auto got = blocking_get(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(ErrorKind::TooLarge, got.error().kind);
    r.max_body = 1000;
    EXPECT_TRUE(blocking_get(r));
  }
}

TEST(HttpRedirects, FollowsAtMostTen) {
  EXPECT_TRUE(blocking_get(request("/redirect/10")));
  for (const char* path : {"/redirect/11", "/loop"}) {
    SCOPED_TRACE(path);
    auto r = blocking_get(request(path));
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorKind::Transport, r.error().kind);
    EXPECT_NE(std::string::npos, r.error().message.find("redirects")) << r.error().message;
  }
}

TEST(HttpRedirects, OnlyToHttpOrHttps) {
  auto to_file = blocking_get(request("/redirect-to?url=file:///etc/passwd"));
  ASSERT_FALSE(to_file);
  EXPECT_EQ(ErrorKind::Transport, to_file.error().kind);

  auto absolute = blocking_get(request("/redirect-to?url=" + LocalServer::url("/bytes/5")));
  ASSERT_TRUE(absolute) << absolute.error().message;
  EXPECT_EQ(pattern(5), absolute->body);
}

TEST(HttpRedirects, NeverFromHttpsToHttp) {
  Request direct = request("/");
  direct.url = LocalServer::tls_url("/redirect/2");
  direct.ca_file = LocalServer::certificate();
  auto over_tls = blocking_get(direct);
  ASSERT_TRUE(over_tls) << over_tls.error().message;
  EXPECT_EQ("landed", over_tls->body);

  Request down = direct;
  down.url = LocalServer::tls_url("/redirect-to?url=" + LocalServer::url("/bytes/5"));
  auto refused = blocking_get(down);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ErrorKind::Transport, refused.error().kind);
  EXPECT_EQ("refused a redirect from https to http", refused.error().message);

  const quillon::test::ScratchDir dir;
  auto downloaded =
      complete(quillon::platform::download_file(down, dir / "pkg.zip", [](std::uint64_t, std::uint64_t) {}));
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(quillon::platform::DownloadError::Kind::Transfer, downloaded.error().kind);
  EXPECT_EQ("refused a redirect from https to http", downloaded.error().message);
}

TEST(HttpStream, DeliversTheFinalHeadOnceBeforeTheBody) {
  for (const char* path : {"/redirect/2", "/bytes/0", "/bytes/200000", "/chunked/9000"}) {
    SCOPED_TRACE(path);
    Recorder rec;
    auto r = blocking_stream(request(path), rec.on_head, rec.on_chunk);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(1u, rec.heads.size());
    EXPECT_EQ(200, rec.heads[0].status);
    EXPECT_EQ(0, rec.chunks_before_head);
  }
}

TEST(HttpStream, CallbackErrorsEndTheTransfer) {
  auto head_fails = blocking_stream(
      request("/nolength/100000"), [](const Head& h) -> Status { return quillon::fail("no length " + std::to_string(h.status)); },
      [](std::span<const char>) -> Status {
        ADD_FAILURE() << "body after a refused head";
        return {};
      });
  ASSERT_FALSE(head_fails);
  EXPECT_EQ(ErrorKind::Callback, head_fails.error().kind);
  EXPECT_EQ("no length 200", head_fails.error().message);

  int chunks = 0;
  auto chunk_fails = blocking_stream(
      request("/bytes/500000"), [](const Head&) { return Status{}; },
      [&](std::span<const char>) -> Status {
        ++chunks;
        return quillon::fail(std::string("disk full"));
      });
  ASSERT_FALSE(chunk_fails);
  EXPECT_EQ(ErrorKind::Callback, chunk_fails.error().kind);
  EXPECT_EQ("disk full", chunk_fails.error().message);
  EXPECT_EQ(1, chunks);
}

TEST(HttpStream, StalledBodyHitsTheChunkTimeout) {
  Request r = request("/stall/100000/30");
  r.chunk_timeout = 300ms;
  Recorder rec;
  auto got = blocking_stream(r, rec.on_head, rec.on_chunk);
  ASSERT_FALSE(got);
  EXPECT_EQ(ErrorKind::ChunkTimeout, got.error().kind);
  EXPECT_EQ("deadline has elapsed", got.error().message);
  EXPECT_EQ(1u, rec.heads.size());
  EXPECT_LT(rec.body.size(), 100000u);
}

TEST(HttpStream, TotalTimeoutCoversTheBody) {
  Request r = request("/stall/1000/30");
  r.total_timeout = 500ms;
  auto got = blocking_get(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(ErrorKind::Timeout, got.error().kind);
  EXPECT_NE(std::string::npos, got.error().message.find("timed out")) << got.error().message;
}

TEST(HttpStream, CancellationStopsTheTransfer) {
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::optional<HttpResult<void>> got;
  int chunks = 0;
  const auto on_chunk = [&](std::span<const char>) {
    if (++chunks == 1) cancel.emit(asio::cancellation_type::terminal);
    return Status{};
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        got = co_await quillon::http::stream(request("/drip/200"), [](const Head&) { return Status{}; }, on_chunk);
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.run();
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(ErrorKind::Aborted, got->error().kind);
  EXPECT_LT(chunks, 200);

  // Cancelled before the start: nothing arrives.
  io.restart();
  got.reset();
  Recorder rec;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await asio::this_coro::throw_if_cancelled(false);  // as the runtime's tasks do
        cancel.emit(asio::cancellation_type::terminal);
        got = co_await quillon::http::stream(request("/bytes/10"), rec.on_head, rec.on_chunk);
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.run();
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(ErrorKind::Aborted, got->error().kind);
  EXPECT_TRUE(rec.heads.empty());
}

TEST(HttpStream, AWaitForBytesHoldsNoThread) {
  // One thread for everything: while one transfer waits in the middle of its
  // body, a second one starts and ends; then the first is cancelled.
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::optional<HttpResult<void>> stalled;
  std::optional<HttpResult<Response>> other;
  const auto on_head = [&](const Head&) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          other = co_await quillon::http::get(request("/bytes/5"));
          cancel.emit(asio::cancellation_type::terminal);
        },
        asio::detached);
    return Status{};
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        stalled = co_await quillon::http::stream(request("/stall/1000/30"), on_head, [](auto) { return Status{}; });
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.run_for(quillon::testing::wait_bound());
  ASSERT_TRUE(other && *other) << (other ? other->error().message : "the second transfer never ended");
  EXPECT_EQ(pattern(5), (*other)->body);
  ASSERT_TRUE(stalled && !*stalled);
  EXPECT_EQ(ErrorKind::Aborted, stalled->error().kind);
}

TEST(HttpErrors, TextsNeverCarryTheQuery) {
  const std::string port = std::to_string(closed_port());
  const std::string urls[] = {
      "http://127.0.0.1:" + port + "/pkg.zip?token=s3cret#s3cret",
      "http://user:s3cret@127.0.0.1:" + port + "/x?user_id=s3cret",
      "ftp://127.0.0.1/x?token=s3cret",
      "http://[::1/x?token=s3cret",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    Request r;
    r.url = url;
    r.watch_socket = quillon::platform::watch_socket;
    r.total_timeout = 10s;
    auto got = blocking_get(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(ErrorKind::Transport, got.error().kind);
    EXPECT_FALSE(got.error().message.empty());
    EXPECT_EQ(std::string::npos, got.error().message.find("s3cret")) << got.error().message;
  }
}

TEST(HttpUrls, Redact) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example/pub/v2/check_update?target=win64&token=abc", "https://h.example/pub/v2/check_update"},
      {"https://h.example/p#frag", "https://h.example/p"},
      {"https://user:pw@h.example:8443/p?q", "https://h.example:8443/p"},
      {"https://h.example?q=a@b", "https://h.example"},
      {"http://h/p/a@b", "http://h/p/a@b"},
      {"relative/p?x", "relative/p"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, quillon::http::redact(in)) << in;
}

TEST(HttpUrls, AppendQueryPairByFormRules) {
  struct Case {
    const char *url, *key, *value, *out;
  };
  const Case cases[] = {
      {"https://h.example/check?target={{target}}&channel=stable", "user_id", "42",
       "https://h.example/check?target={{target}}&channel=stable&user_id=42"},
      {"https://h.example/check", "token", "a b+c", "https://h.example/check?token=a+b%2Bc"},
      {"https://h.example/check?", "token", "x", "https://h.example/check?token=x"},
      {"https://h.example/check?a=1#frag", "token", "x", "https://h.example/check?a=1&token=x#frag"},
      {"https://h.example/c#f?g", "k", "v", "https://h.example/c?k=v#f?g"},
      {"http://h/", "k y", "*-._~!'()/?&=\xc3\xa9", "http://h/?k+y=*-._%7E%21%27%28%29%2F%3F%26%3D%C3%A9"},
  };
  for (const auto& c : cases) {
    auto got = quillon::http::append_query_pair(c.url, c.key, c.value);
    ASSERT_TRUE(got) << c.url << ": " << got.error();
    EXPECT_EQ(c.out, *got);
  }
  EXPECT_FALSE(quillon::http::append_query_pair("not a url", "k", "v"));
  EXPECT_FALSE(quillon::http::append_query_pair("", "k", "v"));
}

}  // namespace
