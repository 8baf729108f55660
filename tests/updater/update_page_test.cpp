// The update page and the frame page's settings menu in real WebKit windows of
// a shell build whose start page signs a user in, may open the saved layout,
// and starts the updater; the test gives that build the address of its update
// service. The update page is driven with the keyboard, the menu with the
// pointer; the probe page in a tab of the frame tells what the pages show.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "quillon/testing/e2e.hpp"
#include "test_util.hpp"

namespace quillon::updater {
namespace {

using namespace std::chrono_literals;
namespace e2e = quillon::testing;
namespace xdo = quillon::testing::xdo;
using test::Value;

const std::string kStatusLine = "Update status: UpdateStatus { status: ";
const std::pair<std::string, std::string> kFirstCheckSoon{"QUILLON_TEST_FIRST_CHECK_DELAY_MS", "200"};

// Every window carries the application's icon.
void expect_app_icon(const std::string& window) {
  EXPECT_EQ(xdo::icon_sizes(window), (std::vector<std::pair<int, int>>{{256, 256}})) << "window " << window;
}

class UpdatePage : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLON_REQUIRE_DISPLAY();
    shell.emplace(e2e::ShellOptions{
        UPDATER_SHELL, UPDATER_SHELL_ID, {{"TMPDIR", tmp.path().string()}, endpoint(), kFirstCheckSoon}, {}});
  }
  void TearDown() override {
    if (shell && shell->running()) shell->stop();
  }

  std::pair<std::string, std::string> endpoint() const {
    return {"QUILLON_TEST_UPDATE_ENDPOINT", test::check_endpoint(server)};
  }

  // Offers 1.0.56 with a package of these files, signed with `keys`; the
  // service's routes.
  Value offer(const std::vector<std::pair<std::string, std::string>>& files, const test::KeyPair& keys,
             Value package_route = Value::object(), bool described = true) {
    const auto dir = work / "package";
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
      test::write_file(dir / name, bytes);
      names.push_back(name);
    }
    test::make_zip(dir, work / "update.zip", names);
    const auto signature = test::sign(keys, work / "update.zip");
    package_route["file"] = (work / "update.zip").string();
    Value release = {{"version", "1.0.56"}, {"url", server.url("/pkg/update.zip")}, {"signature", signature}};
    if (described) release["desc"] = "更快的图表";
    const Value routes = {
        {"/pub/v2/check_update", {{"headers", {{"Content-Type", "application/json"}}}, {"body", release.dump()}}},
        {"/pkg/update.zip", package_route}};
    server.set_routes(routes);
    return routes;
  }

  // What the start page puts into localStorage (none: the item is absent).
  void sign_in(std::optional<std::string> user, std::optional<std::string> token) {
    preferences.erase("e2e_user");
    preferences.erase("e2e_token");
    if (user) preferences["e2e_user"] = *user;
    if (token) preferences["e2e_token"] = *token;
    shell->write_app_file("preferences.json", Value{{"version", 1}, {"user_data", preferences}}.dump());
  }

  // A shell whose only update checks are those asked for, with one saved
  // window of the frame page: a tab of `page` when given, then the probe at
  // `probe_url` in the active tab.
  void start_with_frame(const std::string& probe_url, const std::string& page = "") {
    shell.emplace(e2e::ShellOptions{UPDATER_SHELL,
                                    UPDATER_SHELL_ID,
                                    {{"QUILLON_TEST_FIRST_CHECK_DELAY_MS", "1800000"},
                                     {"TMPDIR", tmp.path().string()},
                                     endpoint()},
                                    {}});
    preferences["e2e_layout"] = "open";
    sign_in(std::nullopt, std::nullopt);
    std::vector<std::string> tabs;
    if (!page.empty()) tabs.push_back(page);
    tabs.push_back(probe_url);
    shell->write_app_file("windows.json", e2e::frame_layout(tabs));
    ASSERT_TRUE(shell->start());
    const auto found = xdo::wait_window("^probe$", shell->pid());
    ASSERT_TRUE(found) << shell->app_log();
    frame = *found;
  }

  // Starts the shell and waits for the update window of the first check.
  std::string start_and_find_window() {
    EXPECT_TRUE(shell->start());
    const auto window = xdo::wait_window("^更新$");
    EXPECT_TRUE(window) << shell->app_log();
    return window.value_or("");
  }

  // Waits until the page has reached `state` with the keyboard on
  // `element` and the window has the input focus, then presses `keys`.
  ::testing::AssertionResult press_when(const std::string& window, const std::string& state, const std::string& element,
                                        const std::string& keys) {
    if (!shell->wait_for_log("update-page: " + state + ", focus: " + element)) {
      return ::testing::AssertionFailure() << "the page did not reach " << state << " with the focus on " << element
                                           << "\n" << shell->app_log();
    }
    if (!xdo::focus_and_wait(window)) return ::testing::AssertionFailure() << "the window did not get the focus";
    if (!xdo::key(keys)) return ::testing::AssertionFailure() << "xdotool did not press " << keys;
    return ::testing::AssertionSuccess();
  }

  // The states of `kind` ("frame", "page") that the probe reported in app.log
  // from byte `from` on, in order.
  std::vector<Value> reports(const std::string& kind, std::size_t from = 0) const {
    std::vector<Value> states;
    for (const auto& tail : shell->log_tails("probe - " + kind + " ", from)) {
      Value state = Value::parse(tail, nullptr, false);
      if (!state.is_discarded()) states.push_back(std::move(state));
    }
    return states;
  }

  // The latest state of `kind`, once it satisfies `ready`; null when none did in time.
  Value probe(const std::string& kind, const std::function<bool(const Value&)>& ready) {
    Value last;
    e2e::wait_until([&] {
      const auto states = reports(kind);
      return !states.empty() && ready(last = states.back());
    });
    return last.is_object() && ready(last) ? last : Value();
  }

  // Opens the frame's settings menu with the pointer and clicks `entry`;
  // returns the frame's state before.
  Value choose(const std::string& entry) {
    // The settings button sits at the right end of the strip once the window has its size.
    const int width = xdo::geometry(frame).value_or(xdo::Geometry{}).width;
    auto state = probe("frame", [&](const Value& s) {
      const int x = s["settings"][0];
      return x > width - 200 && x < width && !s["open"];
    });
    if (!state.is_object() || !xdo::click(frame, state["settings"][0], state["settings"][1])) {
      ADD_FAILURE() << "no settings button to click\n" << shell->app_log();
      return state;
    }
    const auto open = probe("frame", [](const Value& s) { return s["open"] == true; });
    for (const auto& item : open.value("items", Value::array())) {
      if (item["text"] == entry) {
        check_started_at = shell->app_log().size();
        EXPECT_TRUE(xdo::click(frame, item["at"][0], item["at"][1]));
        return state;
      }
    }
    ADD_FAILURE() << "no menu entry " << entry << " in " << open.dump();
    return state;
  }

  // The frame's state once the update check chosen last has ended: its entry
  // is disabled while the check runs.
  Value after_check() {
    const auto checking = [](const Value& s) { return s["items"][0]["disabled"] == true; };
    Value last;
    e2e::wait_until([&] {
      const auto states = reports("frame", check_started_at);
      const auto began = std::find_if(states.begin(), states.end(), checking);
      if (began == states.end() || checking(states.back())) return false;
      last = states.back();
      return true;
    });
    return last;
  }

  test::Scratch tmp;
  test::Scratch work;
  test::UpdateServer server;
  std::optional<e2e::ShellProcess> shell;
  Value preferences = Value::object();
  std::string frame;  // the frame window, after start_with_frame()
  std::size_t check_started_at = 0;
};

TEST_F(UpdatePage, InstallsTheSignedPackageAndTheShellExits) {
  const auto record = work / "installer.args";
  auto routes =
      offer({{"setup.exe", test::recorder_script(record)}, {"readme.txt", "notes"}}, test::embedded_key_pair());
  shell.emplace(e2e::ShellOptions{UPDATER_SHELL,
                                  UPDATER_SHELL_ID,
                                  {{"TMPDIR", tmp.path().string()},
                                   endpoint(),
                                   kFirstCheckSoon,
                                   {"QUILLON_TEST_CHECK_PERIOD_MS", "300"}},
                                  {}});
  sign_in(R"({"user_id":42,"name":"trader"})", "token-not-used");
  const auto window = start_and_find_window();
  ASSERT_FALSE(window.empty());

  // The real identity script read the signed-in user from localStorage.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()["path"],
            "/pub/v2/check_update?target=win64&channel=stable&current_version=1.0.55&user_id=42");

  // The service goes silent: a periodic check waits on its socket while the
  // installer starts, and must not keep the shell from ending.
  routes["/pub/v2/check_update"] = {{"silent_s", 600}};
  server.set_routes(routes);
  const auto asked = server.requests().size();
  ASSERT_TRUE(e2e::wait_until([&] { return server.requests().size() > asked; }));

  ASSERT_TRUE(press_when(window, "ready", "install", "Return"));
  ASSERT_TRUE(shell->wait_for_log(kStatusLine + "\"PENDING\""));
  EXPECT_EQ(shell->wait_exit(), 0);
  EXPECT_TRUE(e2e::wait_for_file_text(record, "--"));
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
    shell.emplace(e2e::ShellOptions{UPDATER_SHELL, UPDATER_SHELL_ID, {endpoint(), kFirstCheckSoon}, {}});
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
  ASSERT_TRUE(press_when(window, "ready", "install", "Return"));
  // The page hands the keyboard to Cancel once the download runs.
  ASSERT_TRUE(press_when(window, "PENDING", "cancel", "Return"));
  ASSERT_TRUE(shell->wait_for_log("The installation process has cancelled."));
  EXPECT_TRUE(e2e::wait_until([&] { return xdo::search("^更新$").empty(); }));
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
  ASSERT_TRUE(press_when(window, "ready", "install", "Return"));
  ASSERT_TRUE(shell->wait_for_log(kStatusLine + "\"ERROR\", payload: Error(\"Verify signature error: "));
  // After an error the keyboard is back on Install; Cancel is before it.
  ASSERT_TRUE(press_when(window, "ERROR", "install", "shift+Tab"));
  ASSERT_TRUE(xdo::key("Return"));
  EXPECT_TRUE(e2e::wait_until([&] { return xdo::search("^更新$").empty(); }));
  EXPECT_TRUE(shell->running()) << "exit code " << shell->wait_exit(0s).value_or(-1);
}

TEST_F(UpdatePage, AnInstallerThatCannotStartIsShownAndLeavesNoFolderBehind) {
  // A program of another system: it is unpacked, but cannot start here.
  offer({{"setup.exe", "MZ\x90 a program of another system"}, {"readme.txt", "notes"}}, test::embedded_key_pair());
  const auto window = start_and_find_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(press_when(window, "ready", "install", "Return"));
  ASSERT_TRUE(shell->wait_for_log(kStatusLine + "\"ERROR\", payload: Error(\"Exec format error"));
  // The page has taken the error in, and its window stays open with it.
  ASSERT_TRUE(shell->wait_for_log("update-page: ERROR, focus: install"));
  EXPECT_EQ(xdo::search("^更新$", shell->pid()), std::vector<std::string>{window});
  EXPECT_TRUE(shell->running()) << "exit code " << shell->wait_exit(0s).value_or(-1);
  // Neither the download folder nor anything unpacked into it is left.
  std::vector<std::string> downloads;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    const auto name = entry.path().filename().string();
    if (name.find("_download") != std::string::npos) downloads.push_back(name);
  }
  EXPECT_EQ(downloads, std::vector<std::string>{});
}

TEST_F(UpdatePage, SettingsMenuChecksForUpdatesOnDemand) {
  start_with_frame("probe.html");
  expect_app_icon(frame);
  const auto splash = xdo::search("^quillon$", shell->pid());
  ASSERT_EQ(splash.size(), 1u);
  expect_app_icon(splash.front());

  // A failed check is told on the page.
  server.set_routes({{"/pub/v2/check_update", {{"status", 500}}}});
  choose("检查更新");
  EXPECT_EQ(after_check()["notice"],
            "检查更新失败：RemoteMetadata(\"Unable to extract update metadata from the remote server.\")");

  // Nothing newer: the shell's message box, with no title.
  server.set_routes({{"/pub/v2/check_update", {{"status", 204}}}});
  choose("检查更新");
  const auto box = xdo::wait_window("^$", shell->pid());
  ASSERT_TRUE(box) << shell->app_log();
  expect_app_icon(*box);
  EXPECT_TRUE(after_check()["notice"].is_null());

  // A newer version: the update window.
  offer({{"setup.exe", "x"}}, test::embedded_key_pair());
  choose("检查更新");
  const auto update = xdo::wait_window("^更新$", shell->pid());
  ASSERT_TRUE(update) << shell->app_log();
  expect_app_icon(*update);
  EXPECT_TRUE(after_check()["notice"].is_null());
}

TEST_F(UpdatePage, SettingsMenuOpensTheDeveloperTools) {
  start_with_frame("probe.html");
  const auto before = choose("开发者工具");
  // The tools take the lower part of the window from the page.
  EXPECT_TRUE(probe("frame", [&](const Value& s) { return s["height"] < before["height"]; }).is_object())
      << shell->app_log();
}

TEST_F(UpdatePage, AnUpdateWithoutDescriptionShowsItsVersionAndInstalls) {
  const auto record = work / "installer.args";
  offer({{"setup.exe", test::recorder_script(record)}}, test::embedded_key_pair(), Value::object(), false);
  start_with_frame("probe.html?watch=version,desc,status,install&stored=1.0.56", "update.html?version=1.0.56");
  choose("检查更新");
  const auto window = xdo::wait_window("^更新$", shell->pid());
  ASSERT_TRUE(window) << shell->app_log();
  // The check stored the update and opened its window: no failure to tell.
  EXPECT_TRUE(after_check()["notice"].is_null());

  const auto page = probe("page", [](const Value& s) { return s["busy"] == false; });
  ASSERT_TRUE(page.is_object()) << shell->app_log();
  EXPECT_EQ(page["version"]["text"], "1.0.56");
  EXPECT_EQ(page["desc"]["text"], "");
  EXPECT_EQ(page["status"]["text"], "");
  EXPECT_EQ(page["install"]["disabled"], false);

  ASSERT_TRUE(press_when(*window, "ready", "install", "Return"));
  ASSERT_TRUE(shell->wait_for_log(kStatusLine + "\"PENDING\""));
  EXPECT_EQ(shell->wait_exit(), 0);
  EXPECT_TRUE(e2e::wait_for_file_text(record, "--"));
}

}  // namespace
}  // namespace quillon::updater
