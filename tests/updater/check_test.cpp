/*
 * Tests the update check in two parts: a table of JSON replies run straight through
 * parse_remote_release for the win64 target, then check_for_update run on its own task against a
 * local test::UpdateServer whose routes each test sets. The CheckTest fixture builds CheckSettings
 * with endpoints on that server plus a query template. It starts the check with test::start and
 * waits with test::get, so a hung check becomes a failure rather than a stall. Tests that open a
 * window make the check ask the page for an identity, answered through test::answer_script, and
 * assert the query the server recorded.
 */
#include <gtest/gtest.h>

#include "quillon/support/http.hpp"
#include "test_util.hpp"
#include "updater/check.hpp"

namespace quillon::updater {
namespace {

using Kind = UpdaterError::Kind;
using test::Value;
using framework::testing::TestApp;

// ---- reply rules

TEST(ParseRemoteRelease, ReplyTable) {
  // One reply row holds the JSON text and the release it must yield. When expected is empty, error
  // holds the exact RemoteMetadata text of the failure instead.
  struct Case {
    const char* reply;
    std::optional<RemoteRelease> expected;
    const char* error = "";
  };
  // Builds the expected release in RemoteRelease field order (version, date, desc, signature, url,
  // elevated) so each row fits on one line.
  const auto release = [](std::string version, std::string date, std::optional<std::string> desc,
                          std::optional<std::string> signature, std::string url, bool elevated) {
    return std::optional<RemoteRelease>(RemoteRelease{version, date, desc, signature, url, elevated});
  };
  // Rows fix the rules. Lowercase leading v's are stripped (vvv gives an empty version) but V
  // stays, and version wins over name. A missing or mistyped date gives N/A, and a mistyped desc
  // or signature gives an empty string rather than none. A win64 platforms entry replaces url,
  // signature and the elevated flag without inheriting the root ones. Platforms that lack win64 or
  // are null give Platform not available. The version is checked before platforms.
  const std::vector<Case> cases = {
      {R"({"version":"vv1.0.56","url":"u"})", release("1.0.56", "N/A", {}, {}, "u", false)},
      {R"({"version":"V1.0.56","url":"u"})", release("V1.0.56", "N/A", {}, {}, "u", false)},
      {R"({"version":"vvv","url":"u"})", release("", "N/A", {}, {}, "u", false)},
      {R"({"name":"v2.0.0","url":"u","date":"2024-01-01","desc":"d","signature":"s","with_elevated_task":true})",
       release("2.0.0", "2024-01-01", "d", "s", "u", true)},
      {R"({"version":"1","name":5,"url":"u"})", release("1", "N/A", {}, {}, "u", false)},
      {R"({"version":"1","url":"u","date":7,"desc":null,"signature":3,"with_elevated_task":"true"})",
       release("1", "N/A", "", "", "u", false)},
      {R"({"version":"1","signature":"root","platforms":{"win64":{"url":"p","with_elevated_task":true}}})",
       release("1", "N/A", {}, {}, "p", true)},
      {R"({"version":"1","url":"root","platforms":{"win64":{"url":"p","signature":"ps"}}})",
       release("1", "N/A", {}, "ps", "p", false)},
      {R"({"version":5,"url":"u"})", {}, "Unable to extract `version` from remote server"},
      {R"({"version":null,"url":"u"})", {}, "Unable to extract `version` from remote server"},
      {R"({"name":["1"],"url":"u"})", {}, "Unable to extract `name` from remote server`"},
      {R"({"url":"u"})", {}, "Release missing `name` and `version`"},
      {R"(["1.0.56"])", {}, "Release missing `name` and `version`"},
      {R"({"version":"1"})", {}, "Release missing `url`"},
      {R"({"version":"1","url":1})", {}, "Unable to extract `url` from remote server`"},
      {R"({"version":"1","url":"u","platforms":{"linux":{"url":"l"}}})", {}, "Platform not available"},
      {R"({"version":"1","url":"u","platforms":null})", {}, "Platform not available"},
      {R"({"version":"1","url":"u","platforms":{"win64":null}})", {}, "Release missing `url`"},
      {R"({"version":5,"platforms":{}})", {}, "Unable to extract `version` from remote server"},
  };
  // SCOPED_TRACE tags any failure with its reply, since all rows share one loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto result = parse_remote_release(Value::parse(c.reply), "win64");
    // Failure rows also pin the error kind, so a matching message under the wrong kind still
    // fails.
    if (!c.expected) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, Kind::RemoteMetadata);
      EXPECT_EQ(result.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->version, c.expected->version);
    EXPECT_EQ(result->date, c.expected->date);
    EXPECT_EQ(result->desc, c.expected->desc);
    EXPECT_EQ(result->signature, c.expected->signature);
    EXPECT_EQ(result->download_url, c.expected->download_url);
    EXPECT_EQ(result->with_elevated_task, c.expected->with_elevated_task);
  }
}

// ---- the check against a local update service

constexpr const char* kEndpointPath = "/pub/v2/check_update";
// The check fills the {{target}} and {{current_version}} placeholders; the recorded paths below
// show them as win64 and 1.0.55.
constexpr const char* kQuery = "?target={{target}}&channel=stable&current_version={{current_version}}";

// Route description read by test::UpdateServer: the status, headers and body served for one path.
// The status defaults to 200 and the content type is always JSON.
Value json_route(std::string body, int status = 200) {
  return {{"status", status}, {"headers", {{"Content-Type", "application/json"}}}, {"body", std::move(body)}};
}

class CheckTest : public ::testing::Test {
 protected:
  // Endpoints start empty and get one server URL plus the query template per path, in the given
  // order. The current version is fixed at 1.0.55, so replies above it count as updates.
  CheckSettings settings(std::vector<std::string> paths = {kEndpointPath}) {
    CheckSettings s{std::vector<std::string>{}, "1.0.55"};
    for (const auto& path : paths) s.endpoints->push_back(server.url(path) + kQuery);
    return s;
  }
  std::future<UpdaterResult<Update>> start_check(CheckSettings s) {
    // The lambda captures the settings and the app handle by value, so the check's task borrows
    // nothing from the caller's frame.
    return test::start<UpdaterResult<Update>>([app = t.app(), s]() { return check_for_update(app, s); });
  }
  // An empty result from test::get means the check did not end in time. It is recorded as a
  // failure and replaced with an UndefinedError, so callers still get a value to inspect.
  UpdaterResult<Update> check(CheckSettings s) {
    auto future = start_check(std::move(s));
    auto result = test::get(future);
    if (!result) ADD_FAILURE() << "the check did not end";
    return result ? std::move(*result) : UpdaterResult<Update>(fail(make_error(Kind::UndefinedError, "hung")));
  }
  // Serves body with the given status on the single endpoint path and runs one check against it.
  UpdaterResult<Update> check_reply(std::string body, int status = 200) {
    server.set_routes({{kEndpointPath, json_route(std::move(body), status)}});
    return check(settings());
  }
  // Returns the path with its query of the newest request the server saw, or an empty string when
  // no request arrived.
  std::string last_path() {
    const auto requests = server.requests();
    return requests.empty() ? "" : requests.back()["path"].get<std::string>();
  }

  TestApp t;
  test::UpdateServer server;
};

// With no window open, no identity is asked for and the request carries only the template query.
// The reply's vv prefix is stripped before the version is compared with 1.0.55.
TEST_F(CheckTest, RequestWithoutWindowCarriesNoIdentity) {
  const auto update = check_reply(R"({"version":"vv1.0.56","url":"https://h/u.zip"})");
  ASSERT_TRUE(update) << update.error().debug();
  EXPECT_EQ(update->version, "1.0.56");
  EXPECT_EQ(update->current_version, "1.0.55");
  EXPECT_EQ(update->date, "N/A");
  EXPECT_FALSE(update->desc);
  EXPECT_FALSE(update->signature);
  EXPECT_FALSE(update->with_elevated_task);
  EXPECT_TRUE(update->should_update);
  EXPECT_EQ(update->target, "win64");
  EXPECT_EQ(update->download_url, "https://h/u.zip");
  EXPECT_FALSE(update->extract_path.empty());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/pub/v2/check_update?target=win64&channel=stable&current_version=1.0.55");
  EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], http::kUserAgent);
}

// The rules being checked: 204 means up to date. A non-2xx status is a metadata error even when
// its body would parse. An empty 200 body is a JSON error. A bad release surfaces as a Network
// error wrapping the remote JSON text.
TEST_F(CheckTest, StatusRules) {
  auto result = check_reply("", 204);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "UpToDate");

  result = check_reply(R"({"version":"2.0.0","url":"u"})", 500);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), R"(RemoteMetadata("Unable to extract update metadata from the remote server."))");

  result = check_reply("", 200);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::SerdeJson);

  result = check_reply(R"({"version":5,"url":"u"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Network error: Remote JSON error: Unable to extract `version` from remote server");
}

// The desc alone is 17 << 20 bytes, that is 17 MiB. A reply that large is refused as a Network
// error instead of being parsed.
TEST_F(CheckTest, ReplyBodyIsBounded) {
  test::Scratch dir;
  test::write_file(dir / "big.json", "{\"version\":\"1.0.56\",\"url\":\"u\",\"desc\":\"" + std::string(17 << 20, 'x') + "\"}");
  server.set_routes({{kEndpointPath, {{"file", (dir / "big.json").string()}}}});
  const auto result = check(settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Network);
}

TEST_F(CheckTest, EndpointsAreTriedInOrder) {
  // Routes: /a answers 503, /b sends a release without url, /c sends a valid release, and /d
  // answers 204.
  server.set_routes({{"/a", json_route("{}", 503)},
                     {"/b", json_route(R"({"version":"1.0.57"})")},
                     {"/c", json_route(R"({"version":"1.0.58","url":"c"})")},
                     {"/d", json_route("", 204)}});
  // A skipped status keeps nothing; a bad release is remembered until one parses.
  auto result = check(settings({"/a", "/b", "/c"}));
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(result->version, "1.0.58");

  // With /b then /a, /a's 503 leaves nothing, so the only remembered failure is /b's missing url.
  // That failure comes back wrapped as Network.
  result = check(settings({"/b", "/a"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), R"(Network("Remote JSON error: Release missing `url`"))");

  // 204 ends the check: later endpoints are not asked.
  const auto before = server.requests().size();
  // Exactly one request is added, because /d's 204 stops the loop before /c is asked.
  result = check(settings({"/d", "/c"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::UpToDate);
  EXPECT_EQ(server.requests().size(), before + 1);
}

// No endpoint list and an empty list are distinct errors: NoUpdaterEndpoints versus a Builder
// error.
TEST_F(CheckTest, ConfigurationErrors) {
  auto result = check(CheckSettings{std::nullopt, "1.0.55"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "NoUpdaterEndpoints");

  result = check(CheckSettings{std::vector<std::string>{}, "1.0.55"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), R"(Builder("Unable to check update, `url` is required."))");
}

// A window is open, so the check first asks the page for an identity, and the reply carries a
// token. The resulting network error text must contain neither that token nor the query string.
TEST_F(CheckTest, UnreachableServiceIsANetworkErrorWithoutTheQuery) {
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"}));
  auto s = settings();
  // The discard port: nobody listens on it here.
  s.endpoints = std::vector<std::string>{"http://127.0.0.1:9/pub/v2/check_update" + std::string(kQuery)};
  auto future = start_check(s);
  // wait_until retries until the page's script request exists and answer_script has answered it.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return test::answer_script(t, "window-1", R"({"token":"secret-token"})"); }));
  auto result = test::get(future);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Kind::Network);
  EXPECT_EQ(result->error().text.find("secret-token"), std::string::npos) << result->error().text;
  EXPECT_EQ(result->error().text.find("channel="), std::string::npos) << result->error().text;
}

// Each row serves a desc in the named charset, and the decoded desc must equal the expected text.
// Quoting around the charset name, a missing space after the semicolon, and an unknown name must
// all still succeed.
TEST_F(CheckTest, BodyIsDecodedByBomAndCharset) {
  // Release notes in bytes of the named character set (written by Python's codecs).
  const struct {
    const char* content_type;
    std::string desc_bytes;
    const char* desc;
  } cases[] = {
      {"application/json; charset=\"ISO-8859-1\"", "caf\xE9", "café"},
      {"application/json; charset=windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"application/json;charset=ISO-8859-2", "\x5A\x61\xBF\xF3\xB3\xE6", "Zażółć"},
      {"application/json; charset=Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
      {"application/json; charset=euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE", "한국어"},
      {"application/json; charset=big5", "\xC1\x63\xC5\xE9", "繁體"},
      {"application/json; charset=no-such-charset", "caf\xC3\xA9", "café"},
  };
  for (const auto& c : cases) {
    // desc_bytes are spliced raw into the JSON string, so only the decoding step decides how those
    // bytes read.
    const std::string body = R"({"version":"1.0.56","url":"u","desc":")" + c.desc_bytes + "\"}";
    server.set_routes({{kEndpointPath,
                        {{"headers", {{"Content-Type", c.content_type}}}, {"body_b64", test::base64_of_text(body)}}}});
    auto result = check(settings());
    ASSERT_TRUE(result) << c.content_type << ": " << result.error().debug();
    EXPECT_EQ(result->desc, c.desc) << c.content_type;
  }

  // The ASCII reply is widened to UTF-16LE by following each byte with a zero byte. Read as
  // iso-8859-1 it would not parse as the expected JSON.
  std::string utf16 = "\xff\xfe";  // little-endian BOM wins over the charset
  for (const char c : std::string(R"({"version":"1.0.56","url":"u","desc":"x"})")) {
    utf16 += c;
    utf16 += '\0';
  }
  server.set_routes({{kEndpointPath,
                      {{"headers", {{"Content-Type", "application/json; charset=iso-8859-1"}}},
                       {"body_b64", test::base64_of_text(utf16)}}}});
  auto result = check(settings());
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(result->desc, "x");
}

// Outcomes against 1.0.55: a lowercase v is stripped but V1.0.56 yields false. A prerelease of
// 1.0.56 counts as newer, but one of 1.0.55 does not. 1.0.55+build.1 counts as newer. Both 1.1 and
// 0.9.99 yield false.
TEST_F(CheckTest, VersionComparison) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.0.56", true},  {"v1.0.56", true},  {"1.0.55", false},        {"1.0.56-beta.1", true},
      {"1.0.55-rc.1", false}, {"1.1", false}, {"V1.0.56", false}, {"1.0.55+build.1", true},
      {"0.9.99", false},
  };
  for (const auto& [offered, expected] : cases) {
    // The url is fixed at u and version is the only field that varies.
    const auto result = check_reply(R"({"url":"u","version":")" + offered + "\"}");
    ASSERT_TRUE(result) << offered << ": " << result.error().debug();
    EXPECT_EQ(result->should_update, expected) << offered;
  }
}

// ---- identity from the pages

TEST_F(CheckTest, IdentityFromThePageReply) {
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"}));
  server.set_routes({{kEndpointPath, json_route(R"({"version":"1.0.56","url":"u"})")}});
  const std::string base = "/pub/v2/check_update?target=win64&channel=stable&current_version=1.0.55";
  // Only a non-negative integer user_id (up to the 64-bit maximum) and a string token are
  // appended, user_id first, and the token is form-encoded. A user_id that is present, non-null
  // and not such an integer drops the whole identity, token included. A null user_id counts as
  // absent, and a non-string token is dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"user_id":42})", base + "&user_id=42"},
      {R"({"user_id":18446744073709551615})", base + "&user_id=18446744073709551615"},
      {R"({"user_id":"42","token":"t"})", base},
      {R"({"user_id":4.5,"token":"t"})", base},
      {R"({"user_id":-1,"token":"t"})", base},
      {R"({"user_id":true})", base},
      {R"({"user_id":null,"token":"tok"})", base + "&token=tok"},
      {R"({"token":"a b+c&d"})", base + "&token=a+b%2Bc%26d"},
      {R"({"token":5})", base},
      {"{}", base},
  };
  for (const auto& [reply, path] : cases) {
    SCOPED_TRACE(reply);
    // Clears the backend calls recorded in the previous round before this round's page request is
    // answered.
    t.backend().clear_calls();
    auto future = start_check(settings());
    ASSERT_TRUE(quillon::testing::wait_until([&, &reply = reply] { return test::answer_script(t, "window-1", reply); }));
    const auto result = test::get(future);
    // Requires both that the check ended and that it succeeded before comparing the recorded path.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(last_path(), path);
  }
}

// An identity reply that is not JSON fails the check with SerdeJson before any request reaches the
// server.
TEST_F(CheckTest, IdentityReplyThatIsNotJsonEndsTheCheck) {
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"}));
  server.set_routes({{kEndpointPath, json_route(R"({"version":"1.0.56","url":"u"})")}});

  auto future = start_check(settings());
  ASSERT_TRUE(quillon::testing::wait_until([&] { return test::answer_script(t, "window-1", "not json"); }));
  auto result = test::get(future);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Kind::SerdeJson);
  EXPECT_TRUE(server.requests().empty());
}

// Nobody answers the page's request here. The check logs exactly one warning and then requests
// without any identity.
TEST_F(CheckTest, SilentPageDelaysTheCheckButDoesNotStopIt) {
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"}));
  server.set_routes({{kEndpointPath, json_route(R"({"version":"1.0.56","url":"u"})")}});
  test::clear_log_records();
  const auto result = check(settings());
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(last_path(), "/pub/v2/check_update?target=win64&channel=stable&current_version=1.0.55");
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::warn).size(), 1u);
}

}  // namespace
}  // namespace quillon::updater
