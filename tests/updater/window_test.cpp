/*
 * Tests the update window. Opening builds it hidden with its page, title and a fixed 500 by 500
 * size, then places it centred on the primary monitor's logical area and shows it. Opening it
 * again only focuses the existing window. A failing step is logged and the later steps still run.
 * Closing aborts a running install task, forgets the known updates and logs a cancel line; it can
 * come through close_update_window or through a close request routed to on_update_window_event.
 * The fixture reads the backend's recorded calls for "_update" only after waiting for idle.
 */
#include <gtest/gtest.h>

#include "test_util.hpp"
#include "updater/window.hpp"

namespace quillon::updater {
namespace {

using framework::Monitor;
using framework::testing::TestApp;

// Builds an Update marked should_update with fixed notes, target and download address; only the
// version varies, so tests can tell two opens apart by the version in the page query.
Update update_of(std::string version) {
  Update u;
  u.desc = "notes";
  u.should_update = true;
  u.version = std::move(version);
  u.current_version = "1.0.55";
  u.date = "N/A";
  u.target = "win64";
  u.download_url = "http://127.0.0.1:9/u.zip";
  return u;
}

class UpdateWindowTest : public ::testing::Test {
 protected:
  // Another window keeps the application running when the update window closes.
  UpdateWindowTest() { EXPECT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"})); }
  // Both helpers wait for idle first, so window calls posted to the main thread are recorded
  // before the list is read; ops keeps only the operation names, calls also keeps each argument.
  std::vector<framework::testing::WindowCall> calls() {
    t.wait_idle();
    return t.backend().calls("_update");
  }
  std::vector<std::string> ops() {
    t.wait_idle();
    return t.backend().ops("_update");
  }

  TestApp t;
};

TEST_F(UpdateWindowTest, BuiltHiddenThenPlacedOnThePrimaryMonitorAndShown) {
  // The primary monitor is the second one, at 1.5 times: 1920 x 1080 logical.
  t.backend().set_monitors({Monitor{"left", {-1280, 0}, {1280, 1024}, 1.0}, Monitor{"main", {0, 0}, {2880, 1620}, 1.5}}, 1);
  // The version goes into the page query exactly as given, with its '&' and '#', as the page check
  // below expects.
  const auto [window, created] = test::open_window(t, update_of("1.0.56&x#y"));
  ASSERT_TRUE(window);
  EXPECT_TRUE(created);
  const auto state = t.backend().window("_update");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->config.page, "update.html?version=1.0.56&x#y");
  EXPECT_EQ(state->config.title, "更新");
  ASSERT_TRUE(state->config.inner_size);
  EXPECT_EQ(state->config.inner_size->width, 500);
  EXPECT_EQ(state->config.inner_size->height, 500);
  EXPECT_TRUE(state->config.decorations);
  EXPECT_FALSE(state->config.resizable);
  // The window is built hidden; showing it is the last recorded call, after position and size.
  EXPECT_FALSE(state->config.visible);
  // Worked numbers: the primary monitor is 2880x1620 at factor 1.5, so 1920x1080 logical; centring
  // a 500x500 window gives x (1920-500)/2 = 710 and y (1080-500)/2 = 290, the position expected
  // below.
  const auto recorded = calls();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& call : recorded) seen.emplace_back(call.op, call.arg);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"position", "710,290"}, {"size", "500x500"}, {"show", ""}}));
}

TEST_F(UpdateWindowTest, OpenWindowIsOnlyFocused) {
  ASSERT_TRUE(test::open_window(t, update_of("1.0.56")).first);
  t.wait_idle();
  // Only the calls of the second open are compared, so earlier build calls are dropped here.
  t.backend().clear_calls();
  // A second open with another version finds the existing window: created is false, the only call
  // is focus and the page keeps the first version.
  const auto [window, created] = test::open_window(t, update_of("1.0.57"));
  ASSERT_TRUE(window);
  EXPECT_FALSE(created);
  EXPECT_EQ(ops(), std::vector<std::string>{"focus"});
  EXPECT_EQ(t.backend().window("_update")->config.page, "update.html?version=1.0.56");
}

// On the main thread window changes answer at once, so their failures show here.
TEST_F(UpdateWindowTest, FailedStepsAreLoggedAndTheRestGoesOn) {
  // Each call opens with the same update; the second call finds the window already open, so focus
  // is its only step that can fail.
  const auto open_on_main = [&] { return test::open_window(t, update_of("1.0.56")); };
  t.backend().fail_call("_update", "position");
  t.backend().fail_call("_update", "show");
  test::clear_log_records();
  ASSERT_TRUE(open_on_main().first);
  // Position and show fail, yet all three steps run, and each failure writes one error line that
  // carries the backend's error text.
  EXPECT_EQ(ops(), (std::vector<std::string>{"position", "size", "show"}));
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::err),
            (std::vector<std::string>{"Failed to set position, error: test: position failed",
                                      "Failed to show, error: test: show failed"}));

  t.backend().fail_call("_update", "focus");
  test::clear_log_records();
  ASSERT_TRUE(open_on_main().first);
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::err),
            std::vector<std::string>{"Failed to focus, error: test: focus failed"});
}

TEST_F(UpdateWindowTest, WithoutPrimaryMonitorTheWindowIsNotPlaced) {
  // With no monitors and no primary index, the position step is skipped while size and show still
  // run.
  t.backend().set_monitors({}, std::nullopt);
  ASSERT_TRUE(test::open_window(t, update_of("1.0.56")).first);
  EXPECT_EQ(ops(), (std::vector<std::string>{"size", "show"}));
}

TEST_F(UpdateWindowTest, WindowThatCannotBeBuiltIsLogged) {
  // When every build fails, open returns no window and created is false, and exactly one error
  // line is written.
  t.backend().fail_builds(true);
  test::clear_log_records();
  const auto [window, created] = test::open_window(t, update_of("1.0.56"));
  EXPECT_FALSE(window);
  EXPECT_FALSE(created);
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::err).size(), 1u);
}

TEST_F(UpdateWindowTest, CancelWithoutInstallationKeepsEverything) {
  // No install task has been set, so closing keeps the updates and writes no log record.
  UpdaterState state(test::test_settings());
  state.updates->insert(update_of("1.0.56"));
  test::clear_log_records();
  close_update_window(t.app(), state);
  EXPECT_TRUE(state.updates->find("1.0.56"));
  EXPECT_TRUE(test::log_records().empty());
}

TEST_F(UpdateWindowTest, CancelAbortsTheTaskAndForgetsUpdates) {
  UpdaterState state(test::test_settings());
  state.updates->insert(update_of("1.0.56"));
  ASSERT_TRUE(test::open_window(t, update_of("1.0.56")).first);
  // The task sleeps for an hour, so it can only finish in time if the cancel aborts it.
  auto task = framework::spawn([](framework::AbortToken) -> asio::awaitable<void> {
    co_await framework::sleep_for(std::chrono::hours(1));
  });
  state.install_task->task = task;
  test::clear_log_records();
  close_update_window(t.app(), state);
  EXPECT_TRUE(quillon::testing::wait_until([&] { return task.finished(); }));
  EXPECT_FALSE(state.updates->find("1.0.56"));
  t.wait_idle();  // the close was posted to the main thread
  // The close posted by the cancel has removed the window from the application.
  EXPECT_FALSE(t.app().get_window("_update"));
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::info),
            std::vector<std::string>{"The installation process has cancelled."});
  // The handle stays: a later cancel logs again.
  close_update_window(t.app(), state);
  // The second cancel adds a second info line for the same task handle.
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::info).size(), 2u);
}

TEST_F(UpdateWindowTest, ClosingTheWindowCancelsThroughItsHandlers) {
  UpdaterState state(test::test_settings());
  state.updates->insert(update_of("1.0.56"));
  auto [window, created] = test::open_window(t, update_of("1.0.56"));
  ASSERT_TRUE(window);
  auto task = framework::spawn([](framework::AbortToken) -> asio::awaitable<void> {
    co_await framework::sleep_for(std::chrono::hours(1));
  });
  state.install_task->task = task;
  // The handler forwards every window event to on_update_window_event with the shared install task
  // and updates, as the application's own window does.
  window->on_window_event([install_task = state.install_task, updates = state.updates](framework::MainWindow&, const framework::WindowEvent& event) {
    on_update_window_event(install_task, updates, event);
  });
  t.wait_idle();
  test::clear_log_records();
  // Focus and move events leave the task, the updates and the log untouched.
  t.backend().focus_changed("_update", true);
  t.backend().move("_update", {5, 5});
  EXPECT_TRUE(test::log_records().empty());
  EXPECT_TRUE(state.updates->find("1.0.56"));

  // Only the close request aborts the task and forgets the update.
  t.backend().request_close("_update");
  EXPECT_TRUE(quillon::testing::wait_until([&] { return task.finished(); }));
  EXPECT_FALSE(state.updates->find("1.0.56"));
  // Once for the close request and once for the destruction.
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::info),
            std::vector<std::string>(2, "The installation process has cancelled."));
}

}  // namespace
}  // namespace quillon::updater
