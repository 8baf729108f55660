/*
 * Drives the app_manager plugin through the framework's TestApp, invoking
 * "plugin:app_manager|<command>" from window-1. The tests check argument rejection, install
 * progress events sent on the channel named by the invokeId, query and control answers, and
 * responsiveness while many slow downloads run. One package server is shared by the whole suite.
 * Each test gets its own scratch TMPDIR, PowerShell fake and app, and events are read from the
 * payloads the backend delivered to window-1's page.
 */
#include <memory>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "plugins/app_manager/api.hpp"
#include "quillon/framework/testing.hpp"

namespace quillon::plugins::app_manager {
namespace {

using framework::Json;
using framework::testing::TestApp;

class AppManagerPlugin : public ::testing::Test {
 protected:
  // The served files never change, so one server serves the whole suite. app.zip holds setup.msi,
  // and large.bin has 1 << 20 = 1048576 bytes for the slow chunked downloads.
  static void SetUpTestSuite() {
    server_ = std::make_unique<test::PackageServer>();
    test::make_zip(server_->root(), "app.zip", {{"setup.msi", "msi"}});
    test::write_file(server_->root() / "large.bin", std::string(1 << 20, 'x'));
  }
  static void TearDownTestSuite() { server_.reset(); }
  // TMPDIR points at this test's scratch directory before any install starts. This lets the
  // download test wait until cancelled downloads have left it empty.
  void SetUp() override {
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    ASSERT_TRUE(app_.running());
    ASSERT_TRUE(app_.build_window({.label = "window-1", .page = "index.html"}));
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // An empty optional means the command produced no answer at all.
  std::optional<framework::testing::Response> invoke(const std::string& command, Json args) {
    return app_.invoke("window-1", "plugin:app_manager|" + command, std::move(args));
  }
  // The payloads of the events on `event` that reached window-1's page.
  std::vector<Json> events(const std::string& event) {
    std::vector<Json> out;
    for (const auto& payload : app_.backend().event_payloads("window-1", event)) out.push_back(Json::parse(payload));
    return out;
  }
  // The tuple form of a release: name, archive URL, then null in the third slot. The object form
  // names these fields app_name, download_url and signature.
  static Json release(const std::string& name) { return Json::array({name, server_->url("/files/app.zip"), nullptr}); }

  // The server is static so that it outlives each fixture instance; TearDownTestSuite releases it.
  static inline std::unique_ptr<test::PackageServer> server_;
  test::ScratchDir tmp_;
  test::PowerShell powershell_;
  TestApp app_{[](framework::Builder& builder) { register_app_manager_plugin(builder, make_app_manager()); }};
};

// Each rejection is compared as exact text: an unknown command, the missing camelCase keys appName
// and invokeId, release arrays of other than 3 elements, an object without download_url, and a
// plain string. No PowerShell call is recorded, so rejection happens before any task starts.
TEST_F(AppManagerPlugin, UnknownCommandsAndBadArgumentsAreRejectedWithoutStartingATask) {
  struct Case {
    std::string command;
    Json args;
    std::string rejection;
  };
  const std::string prefix = "invalid args `release` for command `install_app`: ";
  const Case cases[] = {
      {"install", Json::object(), "command install not found"},
      {"is_app_installed", Json::object(), "command is_app_installed missing required key appName"},
      {"install_app", {{"release", release("Tool")}}, "command install_app missing required key invokeId"},
      {"install_app", {{"release", Json::array({"Tool", "u"})}, {"invokeId", "e"}},
       prefix + "invalid length 2, expected struct Release with 3 elements"},
      {"install_app", {{"release", Json::array({"Tool", "u", nullptr, 1})}, {"invokeId", "e"}},
       prefix + "invalid length 4, expected struct Release with 3 elements"},
      {"install_app", {{"release", {{"app_name", "Tool"}}}, {"invokeId", "e"}}, prefix + "missing field `download_url`"},
      {"install_app", {{"release", "Tool"}, {"invokeId", "e"}}, prefix + "invalid type: string \"Tool\", expected struct Release"},
  };
  for (const auto& c : cases) {
    const auto response = invoke(c.command, c.args);
    ASSERT_TRUE(response) << c.command;
    EXPECT_FALSE(response->ok);
    EXPECT_EQ(response->value, Json(c.rejection));
  }
  EXPECT_TRUE(powershell_.records("PWSH_RECORD").empty());
}

TEST_F(AppManagerPlugin, InstallAnswersAtOnceAndReportsOnTheInvokeId) {
  const std::string id = "7c1e2b40-5a6d-11ef-8c3b-0242ac120002";
  // The object form also carries an unknown key "x", which does not stop the install.
  const Json forms[] = {
      release("Tool"),
      {{"app_name", "Tool"}, {"download_url", server_->url("/files/app.zip")}, {"signature", "sig"}, {"x", 1}},
  };
  for (const auto& form : forms) {
    app_.backend().clear_calls();
    // The answer is ok and null at once. Progress then comes only as events on the invokeId
    // channel: the first is "pending", and the last two are "installing" then "done".
    const auto response = invoke("install_app", {{"release", form}, {"invokeId", id}});
    ASSERT_TRUE(response && response->ok) << (response ? response->value.dump() : "no answer");
    EXPECT_EQ(response->value, nullptr);
    ASSERT_TRUE(quillon::testing::wait_until([&] {
      const auto seen = events(id);
      return !seen.empty() && seen.back() == "done";
    })) << ::testing::PrintToString(app_.backend().evals("window-1"));
    const auto seen = events(id);
    EXPECT_EQ(seen.front(), "pending");
    EXPECT_EQ(seen[seen.size() - 2], "installing");
  }
  // msiexec runs once per release form, two in all.
  EXPECT_EQ(powershell_.records("MSIEXEC_RECORD").size(), 2u);
}

// An invokeId containing a space gets an ok answer and msiexec still runs, but no event is
// delivered on that name.
TEST_F(AppManagerPlugin, AnUnusableInvokeIdSilencesTheEventsButNotTheInstallation) {
  const auto response = invoke("install_app", {{"release", release("Tool")}, {"invokeId", "has space"}});
  ASSERT_TRUE(response && response->ok);
  ASSERT_TRUE(quillon::testing::wait_until([&] { return powershell_.records("MSIEXEC_RECORD").size() == 1; }));
  // The second install request is repeated until an answer is ok.
  ASSERT_TRUE(quillon::testing::wait_until([&] {
    const auto again = invoke("install_app", {{"release", release("Tool")}, {"invokeId", "second"}});
    return again && again->ok;
  }));
  // The second installation ends too, so that no transfer is left running when the app goes.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return powershell_.records("MSIEXEC_RECORD").size() == 2; }));
  EXPECT_TRUE(events("has space").empty());
}

// Cancelling a name with no installation in progress still resolves with null.
TEST_F(AppManagerPlugin, CancelAlwaysResolves) {
  const auto response = invoke("cancel_installation", {{"appName", "Nothing running"}});
  ASSERT_TRUE(response && response->ok);
  EXPECT_EQ(response->value, nullptr);
}

// The scenario has one installed entry with no launchable path, one running process and a stop
// exit code of 1. Queries answer true or false. Launching a name that is not installed resolves
// null. Launching the installed app and quitting it fail, and the answer value is the plain error
// text.
TEST_F(AppManagerPlugin, QueriesAndControlAnswerWithBooleansNullOrTheErrorText) {
  powershell_.scenario({{"uninstall", {{{"DisplayName", "quillon本地容器"}, {"InstallLocation", "D:\\Q\\App\\"}}}},
                        {"processes", {"quillon本地容器"}},
                        {"stop_exit", 1}});
  struct Case {
    std::string command;
    std::string name;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"is_app_installed", "quillon本地容器", true, true},
      {"is_app_installed", "Other", true, false},
      {"is_app_launched", "quillon本地容器", true, true},
      {"is_app_launched", "Other", true, false},
      {"launch_app", "Other", true, nullptr},
      {"launch_app", "quillon本地容器", false, "Failed to launch app: quillon本地容器"},
      {"quit_app", "quillon本地容器", false, "Failed to quit app: quillon本地容器"},
  };
  for (const auto& c : cases) {
    const auto response = invoke(c.command, {{"appName", c.name}});
    ASSERT_TRUE(response) << c.command;
    EXPECT_EQ(response->ok, c.ok) << c.command << " " << c.name;
    EXPECT_EQ(response->value, c.value) << c.command << " " << c.name;
  }
}

// 32 installs are started and the test waits until every channel's latest event holds
// "downloading". A query still gets its answer while all of them stay downloading, so commands are
// not queued behind transfers. Each download is then cancelled by app name, and the test waits
// until the scratch TMPDIR is empty, meaning the partial files were removed.
TEST_F(AppManagerPlugin, OtherCommandsAnswerWhileThirtyTwoDownloadsWait) {
  // Each download gets a first part at once, then one byte a second: all of
  // them stay in progress for the whole test.
  constexpr int kDownloads = 32;
  const std::string slow = server_->url("/chunks/large.bin?size=1&delay_ms=1000&first=140000");
  for (int i = 0; i < kDownloads; ++i) {
    const auto response = invoke("install_app", {{"release", Json::array({"App" + std::to_string(i), slow, nullptr})},
                                                 {"invokeId", "progress-" + std::to_string(i)}});
    ASSERT_TRUE(response && response->ok);
  }
  // This checks the latest payload only, so a download that has finished or failed no longer
  // counts.
  const auto downloading = [&](int i) {
    const auto seen = events("progress-" + std::to_string(i));
    return !seen.empty() && seen.back().contains("downloading");
  };
  ASSERT_TRUE(quillon::testing::wait_until(
      [&] {
        for (int i = 0; i < kDownloads; ++i) {
          if (!downloading(i)) return false;
        }
        return true;
      }));

  const auto response = invoke("is_app_launched", {{"appName", "Other"}});
  ASSERT_TRUE(response) << "no answer while the downloads ran";
  EXPECT_TRUE(response->ok);
  EXPECT_EQ(response->value, false);
  for (int i = 0; i < kDownloads; ++i) EXPECT_TRUE(downloading(i)) << i;

  for (int i = 0; i < kDownloads; ++i) invoke("cancel_installation", {{"appName", "App" + std::to_string(i)}});
  EXPECT_TRUE(quillon::testing::wait_until([&] { return std::filesystem::is_empty(tmp_.path()); }));
}

}  // namespace
}  // namespace quillon::plugins::app_manager
