/*
 * Tests the updater commands two ways: dispatch through main_invoke_handler with t.invoke from a
 * page window, and direct calls to get_update, install_update and cancel_installation run as
 * coroutines through ut::start and ut::get. Updates are stored in an UpdaterState keyed by
 * version. install_update also needs the _update window that ut::open_window creates. Progress is
 * observed as kStatusEvent events delivered to that window. The fixture's own state is separate
 * from the one the app registers on its first dispatch.
 */
#include <gtest/gtest.h>

#include "commands/api.hpp"
#include "commands/commands.hpp"
#include "test_util.hpp"
#include "updater/window.hpp"

namespace quillon::commands {
namespace {

using framework::testing::TestApp;
namespace ut = quillon::updater::test;
using updater::Update;

// Builds a stored update with notes that offers a version over 1.0.55. Downloads from the default
// url end in error, which the install test expects.
Update update_of(std::string version, std::string url = "http://127.0.0.1:9/u.zip") {
  Update u;
  u.desc = "notes";
  u.should_update = true;
  u.version = std::move(version);
  u.current_version = "1.0.55";
  u.date = "2024-05-01";
  u.target = "win64";
  u.download_url = std::move(url);
  return u;
}

// Runs the coroutine and waits for it. A timeout becomes a failed result with a fixed message
// instead of a hang.
CommandResult run(std::function<asio::awaitable<CommandResult>()> body) {
  auto future = ut::start<CommandResult>(std::move(body));
  auto result = ut::get(future);
  if (!result) return fail(std::string("the command did not answer"));
  return std::move(*result);
}

class CommandsTest : public ::testing::Test {
 protected:
  // Every test starts with window-1 built and the command handler installed with the test
  // settings.
  CommandsTest() { EXPECT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"})); }

  // Waits for the app to go idle so queued events are delivered, then returns the status events
  // sent to the _update window.
  std::vector<ut::Value> statuses() {
    t.wait_idle();
    return ut::page_events(t.backend(), "_update", updater::kStatusEvent);
  }

  TestApp t{[](framework::Builder& b) { b.invoke_handler(main_invoke_handler(ut::test_settings())); }};
  // Used by the direct command calls. Dispatch through t.invoke uses the app's own registered
  // state instead.
  updater::UpdaterState state{ut::test_settings()};
};

// Names match exactly, case included, and bad arguments are refused before any command runs.
// Rejections are compared as prefixes because the install_update message ends with parser detail.
TEST_F(CommandsTest, DispatchRejectsUnknownNamesAndBadArguments) {
  const struct {
    const char* command;
    ut::Value args;
    const char* rejection;
  } cases[] = {
      {"start_updaterx", ut::Value::object(), "command start_updaterx not found"},
      {"Check_update", ut::Value::object(), "command Check_update not found"},
      {"get_update", ut::Value::object(), "command get_update missing required key version"},
      {"install_update", {{"version", 5}}, "invalid args `version` for command `install_update`: "},
  };
  for (const auto& c : cases) {
    const auto response = t.invoke("window-1", c.command, c.args);
    ASSERT_TRUE(response) << c.command;
    EXPECT_FALSE(response->ok) << c.command;
    ASSERT_TRUE(response->value.is_string()) << c.command;
    EXPECT_EQ(response->value.get<std::string>().rfind(c.rejection, 0), 0u) << response->value.dump();
  }
}

// The app has no UpdaterState until the first command runs. That call registers one, and later
// calls reuse the same instance.
TEST_F(CommandsTest, TheCommandsShareTheAppsUpdaterState) {
  EXPECT_FALSE(t.app().state<updater::UpdaterState>());
  auto response = t.invoke("window-1", "get_update", {{"version", "1.0.56"}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->value, ut::Value(R"(NoSuchUpdate("1.0.56"))"));
  const auto registered = t.app().state<updater::UpdaterState>();
  ASSERT_TRUE(registered);
  registered->updates->insert(update_of("1.0.56"));
  response = t.invoke("window-1", "get_update", {{"version", "1.0.56"}});
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->ok);
  EXPECT_EQ(t.app().state<updater::UpdaterState>(), registered);
}

// The command acts only on the window that invoked it. A failed devtools request still answers ok.
TEST_F(CommandsTest, OpenDevtoolsOpensThemInTheCallingWindow) {
  ASSERT_TRUE(t.build_window({.label = "window-2", .page = "frame.html"}));
  const auto response = t.invoke("window-2", "open_devtools");
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->ok);
  EXPECT_TRUE(response->value.is_null());
  t.wait_idle();
  const auto ops = t.backend().ops("window-2");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "devtools"), 1);
  EXPECT_TRUE(t.backend().ops("window-1").empty());

  // A failure of the request is not the page's concern.
  t.backend().fail_call("window-2", "devtools");
  const auto failed = t.invoke("window-2", "open_devtools");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->ok);
}

// A lookup leaves the stored update in place. An update without desc cannot be described and
// yields an UndefinedError.
TEST_F(CommandsTest, GetUpdateDescribesStoredVersionsOnly) {
  auto result = run([&] { return get_update(state, "1.0.56"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), R"(NoSuchUpdate("1.0.56"))");

  state.updates->insert(update_of("1.0.56"));
  result = run([&] { return get_update(state, "1.0.56"); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, ut::Value(R"({"currentVersion":"1.0.55","version":"1.0.56","date":"2024-05-01","desc":"notes"})"));
  EXPECT_TRUE(state.updates->find("1.0.56"));

  auto undescribed = update_of("1.0.57");
  undescribed.desc.reset();
  state.updates->insert(undescribed);
  result = run([&] { return get_update(state, "1.0.57"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("UndefinedError(", 0), 0u);
}

// The window check comes first: without _update even a known version gets NoSuchWindow. With the
// window open, an unknown version gets NoSuchUpdate and no task starts.
TEST_F(CommandsTest, InstallUpdateChecksWindowThenUpdate) {
  state.updates->insert(update_of("1.0.56"));
  auto result = run([&] { return install_update(t.app(), state, "1.0.56"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), R"(NoSuchWindow("_update"))");

  ASSERT_TRUE(ut::open_window(t, update_of("1.0.56")).first);
  result = run([&] { return install_update(t.app(), state, "1.0.99"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), R"(NoSuchUpdate("1.0.99"))");
  EXPECT_FALSE(state.install_task->task);
}

// The download from the default url fails, so exactly two status events arrive: PENDING, then
// ERROR.
TEST_F(CommandsTest, InstallUpdateDownloadsInTheUpdateWindow) {
  state.updates->insert(update_of("1.0.56"));
  ASSERT_TRUE(ut::open_window(t, update_of("1.0.56")).first);
  const auto result = run([&] { return install_update(t.app(), state, "1.0.56"); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  ASSERT_TRUE(state.install_task->task);
  ASSERT_TRUE(quillon::testing::wait_until([&] { return state.install_task->task->finished(); }));
  const auto events = statuses();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["status"], "PENDING");
  EXPECT_EQ(events[1]["status"], "ERROR");
  // The update stays known after a failure: the page may try again.
  EXPECT_TRUE(state.updates->find("1.0.56"));
}

TEST_F(CommandsTest, SecondInstallAbortsTheFirstAndCloseCancelsTheSecond) {
  ut::Scratch work;
  ut::UpdateServer server;
  // The 1 MiB file is served in 16 KiB chunks 50 ms apart: 64 chunks, about 3.2 s in all. That is
  // long enough for the first download to still be running when the second install starts.
  ut::write_file(work / "u.zip", std::string(1 << 20, 'x'));
  server.set_routes({{"/u.zip", {{"file", (work / "u.zip").string()}, {"chunk", 16384}, {"delay_ms", 50}}}});
  state.updates->insert(update_of("1.0.56", server.url("/u.zip")));
  ASSERT_TRUE(ut::open_window(t, update_of("1.0.56")).first);

  ASSERT_TRUE(run([&] { return install_update(t.app(), state, "1.0.56"); }));
  const auto first = *state.install_task->task;
  ASSERT_TRUE(run([&] { return install_update(t.app(), state, "1.0.56"); }));
  const auto second = *state.install_task->task;
  EXPECT_FALSE(first.same_task(second));
  // Starting the second install makes the first task finish while the second keeps running.
  EXPECT_TRUE(quillon::testing::wait_until([&] { return first.finished(); }));
  EXPECT_FALSE(second.finished());

  ut::clear_log_records();
  // Closing the update window cancels the running install and forgets the update, and the
  // cancellation is not reported as ERROR.
  t.backend().request_close("_update");
  EXPECT_TRUE(quillon::testing::wait_until([&] { return second.finished(); }));
  EXPECT_FALSE(state.updates->find("1.0.56"));
  for (const auto& event : statuses()) EXPECT_NE(event["status"], "ERROR") << event.dump();
  // Each install added a handler; each runs for the close request and the destruction.
  EXPECT_EQ(ut::messages(updater::kLogTarget, spdlog::level::info),
            std::vector<std::string>(4, "The installation process has cancelled."));

  // After the close the window is gone, so any further install is refused with NoSuchWindow.
  const auto after = run([&] { return install_update(t.app(), state, "1.0.56"); });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), R"(NoSuchWindow("_update"))");
}

// Without a window, cancelling succeeds but does nothing: the update stays and nothing is logged.
// With an install running, it closes the window, forgets the update and the task ends.
TEST_F(CommandsTest, CancelInstallationClosesTheWindow) {
  state.updates->insert(update_of("1.0.56"));
  ut::clear_log_records();
  auto result = run([&] { return cancel_installation(t.app(), state); });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_TRUE(state.updates->find("1.0.56"));
  EXPECT_TRUE(ut::log_records().empty());

  ASSERT_TRUE(ut::open_window(t, update_of("1.0.56")).first);
  ASSERT_TRUE(run([&] { return install_update(t.app(), state, "1.0.56"); }));
  result = run([&] { return cancel_installation(t.app(), state); });
  ASSERT_TRUE(result);
  EXPECT_TRUE(quillon::testing::wait_until([&] { return !t.app().get_window("_update"); }));
  EXPECT_FALSE(state.updates->find("1.0.56"));
  result = run([&] { return get_update(state, "1.0.56"); });
  EXPECT_FALSE(result);
  EXPECT_TRUE(quillon::testing::wait_until([&] { return state.install_task->task->finished(); }));
}

}  // namespace
}  // namespace quillon::commands
