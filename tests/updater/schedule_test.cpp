// The check command and the scheduled checks against a local update service.
#include <algorithm>
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "test_util.hpp"
#include "updater/schedule.hpp"
#include "updater/window.hpp"

namespace quillon::updater {
namespace {

using framework::testing::TestApp;
using test::Value;

// The service's answer for a release one patch above "1.0.55", the current version that
// test_settings gives the updater.
constexpr const char* kNewer = R"({"version":"1.0.56","url":"http://127.0.0.1:9/u.zip","desc":"notes","date":"2024-05-01"})";
constexpr const char* kInfoText = R"({"currentVersion":"1.0.55","version":"1.0.56","date":"2024-05-01","desc":"notes"})";
// Same version as the current one, so the check logs should_update: false and offers nothing.
constexpr const char* kSame = R"({"version":"1.0.55","url":"u","desc":"same"})";

// Each test gets its own app, local service and updater state, and the state's settings point at
// that service.
class UpdateService : public ::testing::Test {
 protected:
  // Replaces the service's only route, so every later request to the check path gets this status
  // and body; the periodic tests switch answers between cycles this way.
  void offer(const std::string& body, int status = 200) {
    server.set_routes({{"/pub/v2/check_update",
                        {{"status", status}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body}}}});
  }
  commands::CommandResult check_update() {
    // test::get waits only up to its bound, so a command that hangs fails the test instead of
    // blocking it.
    auto future = test::start<commands::CommandResult>([this] { return commands::check_update(t.app(), state); });
    auto result = test::get(future);
    // A missing answer is turned into an error result, so the callers' ASSERT_TRUE(result) reports
    // it with this text.
    if (!result) return fail(std::string("check_update did not answer"));
    return std::move(*result);
  }
  // Counts requests from every check, first and periodic alike.
  std::size_t requests() const { return server.requests().size(); }

  TestApp t;
  test::UpdateServer server;
  // Members are built in declaration order, so server must stay above state: the settings read the
  // server's endpoint.
  UpdaterState state{test::test_settings(test::check_endpoint(server))};
  // Pages answer the identity script at once.
  test::PageResponder pages{t, {"window-1", "_update"}, "{}"};
};

using CheckUpdateCommand = UpdateService;

TEST_F(CheckUpdateCommand, NewerVersionIsStoredAndOffered) {
  offer(kNewer);
  test::clear_log_records();
  auto result = check_update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Value(kInfoText));
  ASSERT_TRUE(state.updates->find("1.0.56"));
  const auto window = t.backend().window("_update");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->config.page, "update.html?version=1.0.56");
  const auto infos = test::messages(kLogTarget, spdlog::level::info);
  ASSERT_EQ(infos.size(), 1u);
  // Exactly one info record, and it starts with the update's debug rendering.
  EXPECT_EQ(infos[0].rfind("Successfully to check update: result: Update { desc: Some(\"notes\"), should_update: true", 0), 0u)
      << infos[0];

  // Again: the open window is focused, the answer is the same.
  t.wait_idle();
  t.backend().clear_calls();
  result = check_update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Value(kInfoText));
  t.wait_idle();
  auto ops = t.backend().ops("_update");
  // The page responder answers the identity script through eval; once that is removed, only a
  // focus remains, so no second window was built.
  std::erase(ops, "eval");  // the identity script
  EXPECT_EQ(ops, std::vector<std::string>{"focus"});
  EXPECT_TRUE(t.backend().message_boxes().empty());
}

TEST_F(CheckUpdateCommand, NothingNewerShowsTheMessage) {
  // Both a same-version body and an empty 204 count as nothing newer: each gives null and no error
  // record.
  for (const auto& [body, status] : std::vector<std::pair<std::string, int>>{{kSame, 200}, {"", 204}}) {
    offer(body, status);
    test::clear_log_records();
    const auto result = check_update();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Value("null"));
    EXPECT_TRUE(test::messages(kLogTarget, spdlog::level::err).empty());
  }
  t.wait_idle();
  EXPECT_EQ(t.backend().message_boxes(),
            (std::vector<std::pair<std::string, std::string>>(2, {"", "已是最新版"})));
  EXPECT_FALSE(state.updates->find("1.0.55"));
  EXPECT_FALSE(t.backend().window("_update"));
}

// A 500 fails the command, and the same text is logged once under the updater's target and once
// under the commands' target.
TEST_F(CheckUpdateCommand, FailedCheckIsRejectedAndLoggedTwice) {
  offer("{}", 500);
  test::clear_log_records();
  const auto result = check_update();
  ASSERT_FALSE(result);
  const std::string debug = R"(RemoteMetadata("Unable to extract update metadata from the remote server."))";
  EXPECT_EQ(result.error(), debug);
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::err),
            std::vector<std::string>{"Failed to check update: error: " + debug});
  EXPECT_EQ(test::messages(commands::kLogTarget, spdlog::level::err),
            std::vector<std::string>{"Failed to check update: error: " + debug});
}

// The command fails with an UndefinedError, yet by then the update is stored and its window is
// open.
TEST_F(CheckUpdateCommand, UpdateWithoutDescriptionIsStillOffered) {
  offer(R"({"version":"1.0.56","url":"u"})");
  const auto result = check_update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("UndefinedError(", 0), 0u) << result.error();
  EXPECT_TRUE(state.updates->find("1.0.56"));
  EXPECT_TRUE(t.backend().window("_update"));
}

using Schedule = UpdateService;

TEST_F(Schedule, StartUpdaterStartsBothChecksOnce) {
  offer(kNewer);
  test::clear_log_records();
  // The second start_updater must not start another pair of checks; the single success record
  // counted at the end shows this.
  for (int i = 0; i < 2; ++i) {
    auto future = test::start<commands::CommandResult>([this] { return commands::start_updater(t.app(), state); });
    const auto result = test::get(future);
    ASSERT_TRUE(result && *result);
    EXPECT_TRUE((*result)->is_null());
  }
  ASSERT_TRUE(state.check_task);
  // The first check offers the newer version in the update window.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return t.app().get_window("_update").has_value(); }));
  EXPECT_TRUE(state.updates->find("1.0.56"));
  // Then the periodic loop follows, alone.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return requests() >= 3; }));
  state.check_task->abort();
  // The task is aborted and awaited so that it does not outlive the fixture's server.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return state.check_task->finished(); }));
  const auto infos = test::messages(kLogTarget, spdlog::level::info);
  EXPECT_EQ(std::count_if(infos.begin(), infos.end(),
                          [](const auto& text) { return text.rfind("Successfully to check update", 0) == 0; }),
            1);
}

// The first check on its own: each outcome writes exactly one record at its level, and none opens
// the window or stores a version.
TEST_F(Schedule, FirstCheckOutcomes) {
  const struct {
    const char* body;
    int status;
    spdlog::level::level_enum level;
    std::string text;
  } cases[] = {
      {kSame, 200, spdlog::level::info, "Successfully to check update: result: Update { desc: Some(\"same\"), should_update: false"},
      {"", 204, spdlog::level::info, "Already update to date."},
      {"{}", 500, spdlog::level::err,
       R"(Failed to check update: error: RemoteMetadata("Unable to extract update metadata from the remote server."))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    offer(c.body, c.status);
    test::clear_log_records();
    // The task gets its own copies of the captured values, independent of the fixture's lambda
    // scope.
    auto task = framework::spawn([app = t.app(), updates = state.updates, settings = state.settings](framework::AbortToken) {
      return first_update_check(app, updates, settings);
    });
    ASSERT_TRUE(quillon::testing::wait_until([&] { return task.finished(); }));
    const auto records = test::messages(kLogTarget, c.level);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind(c.text, 0), 0u) << records[0];
    EXPECT_FALSE(t.backend().window("_update"));
    EXPECT_FALSE(state.updates->find("1.0.55"));
  }
}

// The periodic loop only tells pages, through events; it neither opens the update window nor
// stores the release.
TEST_F(Schedule, PeriodicCyclesTellThePages) {
  // window-1 is one of the labels that the fixture's page responder answers.
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"}));
  const auto events = [&](const char* name) {
    t.wait_idle();
    return test::page_events(t.backend(), "window-1", name);
  };
  offer(kNewer);
  test::clear_log_records();
  auto task = framework::spawn(
      [app = t.app(), settings = state.settings](framework::AbortToken) { return periodic_update_check(app, settings); });

  ASSERT_TRUE(quillon::testing::wait_until([&] { return !events("app://update-available").empty(); }));
  EXPECT_EQ(events("app://update-available").front(), Value::parse(kInfoText));
  // Pages receive the description's members in their own order, not sorted.
  const auto scripts = t.backend().evals("window-1");
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(),
                          [](const std::string& s) { return s.find(kInfoText) != std::string::npos; }));
  EXPECT_FALSE(t.backend().window("_update"));

  // Switching the route mid-loop: the next cycle sends update-uptodate with an empty string.
  offer(kSame);
  ASSERT_TRUE(quillon::testing::wait_until([&] { return !events("app://update-uptodate").empty(); }));
  EXPECT_EQ(events("app://update-uptodate").front(), Value(""));

  // Neither a 204 nor a failure sends anything, and the loop goes on.
  offer("", 204);
  // Logs were cleared before the loop, so the first info record comes from the 204 cycle.
  ASSERT_TRUE(quillon::testing::wait_until(
      [&] { return !test::messages(kLogTarget, spdlog::level::info).empty(); }));
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::info).front(), "Already update to date.");
  offer("{}", 500);
  ASSERT_TRUE(quillon::testing::wait_until(
      [&] { return !test::messages(kLogTarget, spdlog::level::err).empty(); }));
  // These counts are snapshots taken after the failure; the next kNewer cycle must raise only the
  // available count, which shows that the 204 and the 500 sent nothing and the loop went on.
  const auto available = events("app://update-available").size();
  const auto uptodate = events("app://update-uptodate").size();
  offer(kNewer);
  ASSERT_TRUE(quillon::testing::wait_until([&] { return events("app://update-available").size() > available; }));
  EXPECT_EQ(events("app://update-uptodate").size(), uptodate);
  EXPECT_FALSE(state.updates->find("1.0.56"));

  task.abort();
  ASSERT_TRUE(quillon::testing::wait_until([&] { return task.finished(); }));
}

}  // namespace
}  // namespace quillon::updater
