// The update page in a real WebKit window of a shell build whose start page
// signs a user in and starts the updater; the update service runs on the
// fixed test port. The page is driven with the keyboard.
#include <gtest/gtest.h>

#include "quillon/testing/e2e.hpp"
#include "test_util.hpp"

namespace quillon::updater {
namespace {

using namespace std::chrono_literals;
namespace e2e = quillon::testing;
namespace xdo = quillon::testing::xdo;
using test::Value;

const std::string kStatusLine = "Update status: UpdateStatus { status: ";

class UpdatePage : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLON_REQUIRE_DISPLAY();
    shell.emplace(e2e::ShellOptions{UPDATER_SHELL,
                                    UPDATER_SHELL_ID,
                                    {{"QUILLON_UPDATE_FIRST_DELAY_MS", "200"},
                                     {"QUILLON_UPDATE_PERIOD_MS", "1800000"},
                                     {"TMPDIR", tmp.path().string()}},
                                    {}});
  }
  void TearDown() override {
    if (shell && shell->running()) shell->stop();
  }

  // Offers 1.0.56 with a package of these files, signed with `keys`.
  void offer(const std::vector<std::pair<std::string, std::string>>& files, const test::KeyPair& keys,
             Value package_route = Value::object()) {
    const auto dir = work / "package";
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
      test::write_text(dir / name, bytes);
      names.push_back(name);
    }
    test::make_zip(dir, work / "update.zip", names);
    const auto signature = test::sign(keys, work / "update.zip");
    package_route["file"] = (work / "update.zip").string();
    const Value release = {{"version", "1.0.56"},
                           {"desc", "更快的图表"},
                           {"url", server.url("/pkg/update.zip")},
                           {"signature", signature}};
    server.set_routes({{"/pub/v2/check_update",
                        {{"headers", {{"Content-Type", "application/json"}}}, {"body", release.dump()}}},
                       {"/pkg/update.zip", package_route}});
  }

  // What the start page puts into localStorage (none: the item is absent).
  void sign_in(std::optional<std::string> user, std::optional<std::string> token) {
    Value items = Value::object();
    if (user) items["e2e_user"] = *user;
    if (token) items["e2e_token"] = *token;
    shell->write_app_file("preferences.json", Value{{"version", 1}, {"user_data", items}}.dump());
  }

  // Starts the shell and waits for the update window of the first check.
  std::string start_and_find_window() {
    EXPECT_TRUE(shell->start());
    const auto window = xdo::wait_window("^更新$");
    EXPECT_TRUE(window) << shell->app_log();
    return window.value_or("");
  }

  // Presses a key in the update window until the log shows `text` (the page
  // may still be loading at the first press).
  bool press_until_logged(const std::string& window, const std::string& keys, const std::string& text) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      xdo::focus(window);
      xdo::key(keys);
      if (shell->wait_for_log(text, 3s)) return true;
    }
    return false;
  }

  test::Scratch tmp;
  test::Scratch work;
  test::UpdateServer server{UPDATER_TEST_PORT};
  std::optional<e2e::ShellProcess> shell;
};

TEST_F(UpdatePage, InstallsTheSignedPackageAndTheShellExits) {
  const auto record = work / "installer.args";
  offer({{"setup.exe", test::recorder_script(record)}, {"readme.txt", "notes"}}, test::embedded_key_pair());
  sign_in(R"({"user_id":42,"name":"trader"})", "token-not-used");
  const auto window = start_and_find_window();
  ASSERT_FALSE(window.empty());

  // The real identity script read the signed-in user from localStorage.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()["path"],
            "/pub/v2/check_update?target=win64&channel=stable&current_version=1.0.55&user_id=42");

  ASSERT_TRUE(press_until_logged(window, "Return", kStatusLine + "\"PENDING\""));
  EXPECT_EQ(shell->wait_exit(30s), 0);
  EXPECT_TRUE(e2e::wait_for_file_text(record, "--", 10s));
  const auto log = shell->app_log();
  EXPECT_NE(log.find(kStatusLine + "\"PROGRESS\", payload: Progress { downloaded: "), std::string::npos) << log;
  EXPECT_EQ(log.find(kStatusLine + "\"ERROR\""), std::string::npos) << log;
}

TEST_F(UpdatePage, IdentityScriptReadsTheStoredUser) {
  const struct {
    std::optional<std::string> user, token;
    std::string pair;
  } cases[] = {
      {std::nullopt, "a b+c", "&token=a+b%2Bc"},
      {R"({"name":"trader"})", "t", ""},
      {R"({"user_id":"42"})", "t", ""},
      {std::nullopt, std::nullopt, ""},
  };
  server.set_routes({{"/pub/v2/check_update", {{"status", 204}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pair);
    const auto before = server.requests().size();
    shell.emplace(e2e::ShellOptions{UPDATER_SHELL, UPDATER_SHELL_ID, {{"QUILLON_UPDATE_FIRST_DELAY_MS", "200"}}, {}});
    sign_in(c.user, c.token);
    ASSERT_TRUE(shell->start());
    ASSERT_TRUE(e2e::wait_until([&] { return server.requests().size() > before; }));
    EXPECT_EQ(server.requests().back()["path"],
              "/pub/v2/check_update?target=win64&channel=stable&current_version=1.0.55" + c.pair);
    ASSERT_TRUE(shell->wait_for_log("Already update to date."));
    shell->stop();
  }
}

TEST_F(UpdatePage, CancelDuringTheDownloadClosesTheWindow) {
  offer({{"setup.exe", test::random_bytes(1 << 20)}}, test::embedded_key_pair(), {{"chunk", 16384}, {"delay_ms", 100}});
  const auto window = start_and_find_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(press_until_logged(window, "Return", kStatusLine + "\"PENDING\""));
  // The page hands the keyboard to Cancel once the download runs.
  xdo::focus(window);
  xdo::key("Return");
  ASSERT_TRUE(shell->wait_for_log("The installation process has cancelled."));
  EXPECT_TRUE(e2e::wait_until([&] { return xdo::search("^更新$").empty(); }, 10s));
  EXPECT_TRUE(shell->running()) << "exit code " << shell->wait_exit(0s).value_or(-1);
  const auto log = shell->app_log();
  EXPECT_EQ(log.find(kStatusLine + "\"ERROR\""), std::string::npos) << log;
  EXPECT_EQ(log.find(kStatusLine + "\"DONE\""), std::string::npos) << log;
}

TEST_F(UpdatePage, ShowsAVerificationErrorAndCanBeCancelled) {
  const auto stranger = test::make_key_pair(work.path(), "stranger");
  offer({{"setup.exe", "x"}}, stranger);
  const auto window = start_and_find_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(press_until_logged(window, "Return", kStatusLine + "\"ERROR\", payload: Error(\"Verify signature error: "));
  // After an error the keyboard is back on Install; Cancel is before it.
  xdo::focus(window);
  xdo::key("shift+Tab");
  xdo::key("Return");
  EXPECT_TRUE(e2e::wait_until([&] { return xdo::search("^更新$").empty(); }, 10s));
  EXPECT_TRUE(shell->running()) << "exit code " << shell->wait_exit(0s).value_or(-1);
}

}  // namespace
}  // namespace quillon::updater
