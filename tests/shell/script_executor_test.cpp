// The script executor against the in-memory backend: the test plays the page
// by emitting the reply event as the evaluated script would.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "quillon/framework/runtime.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/testing/log_capture.hpp"
#include "utils/script_executor.hpp"

namespace {

using namespace std::chrono_literals;
using quillon::framework::Json;
using quillon::framework::testing::TestApp;
using quillon::utils::script_executor::run_script;
using quillon::utils::script_executor::ScriptReply;

// Moves the reply text into a promise, so the test thread can wait on a plain future.
asio::awaitable<void> wait_into(ScriptReply reply, std::shared_ptr<std::promise<std::string>> out) {
  out->set_value(co_await reply.wait());
}

// Gives up after 50ms and stores nullopt when no reply has come.
asio::awaitable<void> wait_briefly(ScriptReply reply, std::shared_ptr<std::promise<std::optional<std::string>>> out) {
  out->set_value(co_await reply.wait_for(50ms));
}

// Starts awaiting the reply on the runtime, as the updater does.
std::future<std::string> await_reply(ScriptReply reply) {
  // The promise is shared so it outlives this function while the spawned task still holds it.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  quillon::framework::spawn([reply, promise](quillon::framework::AbortToken) { return wait_into(reply, promise); });
  return future;
}

std::string get(std::future<std::string>& future) {
  // A bounded wait makes a missing reply fail the test instead of hanging it.
  if (future.wait_for(quillon::testing::wait_bound()) != std::future_status::ready) {
    ADD_FAILURE() << "no reply";
    return "";
  }
  return future.get();
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Window "w" is built here so that a build failure stops the fixture through ASSERT_TRUE.
    auto built = t_.build_window({.label = "w", .page = "index.html"});
    ASSERT_TRUE(built);
    window_.emplace(*built);
  }
  // Runs the function and returns the event name its script emits on.
  std::pair<ScriptReply, std::string> run(const std::string& function_source) {
    // The count taken before the run lets the check below demand exactly one new evaluation.
    const auto before = t_.backend().evals("w").size();
    auto reply = run_script(*window_, function_source);
    if (!reply) throw std::runtime_error(reply.error().message);
    // Waits until the posted evaluation has reached the backend before its scripts are read.
    t_.wait_idle();
    const auto evals = t_.backend().evals("w");
    std::smatch match;
    // Captures the first single-quoted argument of emit(, which is the event name the script
    // replies on.
    if (evals.size() != before + 1 || !std::regex_search(evals.back(), match, std::regex(R"(emit\('([^']*)')"))) {
      throw std::runtime_error("no script evaluated");
    }
    return {*reply, match[1]};
  }
  // What the page's event emitter sends for emit(event, payload).
  void emit(const std::string& event, std::optional<Json> payload) {
    Json args = {{"event", event}};
    // With no payload the key is left out entirely, as when the page emits without one.
    if (payload) args["payload"] = *payload;
    // Calls the event plugin's command directly, as the page's emitter would.
    ASSERT_TRUE(t_.invoke("w", "plugin:event|emit", args));
  }

  TestApp t_;
  std::optional<quillon::framework::Window> window_;
};

TEST_F(ExecutorTest, TheScriptEmitsTheFunctionsValueOnAFreshEvent) {
  const std::string source = "() => ({ user: 'u' })";
  auto [reply, event] = run(source);
  // The event name must have the lowercase version-4 UUID form.
  EXPECT_TRUE(std::regex_match(event, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << event;
  // The function source is pasted in unchanged and called at once, and its result is sent through
  // JSON.stringify. The whitespace must match exactly.
  EXPECT_EQ(t_.backend().evals("w").back(),
            "\n          (function() {\n            const reply = (" + source +
                ")();\n            window.__shell__.event.emit('" + event +
                "', JSON.stringify(reply))\n          })()\n        ");
  auto [second, other] = run(source);
  // Each run gets a fresh event name even for the same source.
  EXPECT_NE(event, other);
}

TEST_F(ExecutorTest, RepliesDecodeTheEmittedText) {
  struct Case {
    std::optional<Json> payload;  // what the page emitted
    std::string reply;
  };
  // The reply is the emitted text unchanged, so a JSON string keeps its quotes and U+2028 passes
  // through. A missing payload becomes "{}".
  const Case cases[] = {
      {Json(R"({"user":"u"})"), R"({"user":"u"})"},
      {Json(R"("text")"), R"("text")"},  // a string keeps its quotes
      {Json("[1,\"\u2028\"]"), "[1,\"\u2028\"]"},
      {std::nullopt, "{}"},  // the function returned undefined
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto [reply, event] = run("() => 1");
    auto waiting = await_reply(reply);
    emit(event, c.payload);
    EXPECT_EQ(get(waiting), c.reply);
  }
}

TEST_F(ExecutorTest, AReplyBeforeTheFirstWaitIsKept) {
  auto [reply, event] = run("() => 1");
  // The reply is emitted before anyone waits, so the executor must buffer it.
  emit(event, Json("1"));
  auto waiting = await_reply(reply);
  EXPECT_EQ(get(waiting), "1");
}

TEST_F(ExecutorTest, ConcurrentCallsGetTheirOwnReplies) {
  auto [first, first_event] = run("() => 'a'");
  auto [second, second_event] = run("() => 'b'");
  auto first_waiting = await_reply(first);
  auto second_waiting = await_reply(second);
  // Replies are routed by event name: answering the second call leaves the first still pending.
  emit(second_event, Json("\"b\""));
  EXPECT_EQ(get(second_waiting), "\"b\"");
  EXPECT_EQ(first_waiting.wait_for(0s), std::future_status::timeout);
  emit(first_event, Json("\"a\""));
  EXPECT_EQ(get(first_waiting), "\"a\"");
}

TEST_F(ExecutorTest, APayloadThatIsNotATextGivesAnEmptyObjectAndAnErrorLine) {
  quillon::testing::ScopedCapture capture;
  auto [reply, event] = run("() => 5");
  // A number is not a text payload, so the reply falls back to "{}" and exactly one error record
  // is logged.
  emit(event, Json(5));
  auto waiting = await_reply(reply);
  EXPECT_EQ(get(waiting), "{}");
  const auto records = capture->of("quillon::utils::executor");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_TRUE(records[0].message.starts_with("Failed to deserialize event payload, error: invalid type: integer `5`"))
      << records[0].message;
}

TEST_F(ExecutorTest, WaitForGivesUpWhenNoReplyComes) {
  // The script throws before it emits, so no reply ever arrives.
  auto [reply, event] = run("() => { throw new Error('no reply'); }");
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = promise->get_future();
  quillon::framework::spawn(
      [reply = reply, promise](quillon::framework::AbortToken) { return wait_briefly(reply, promise); });
  ASSERT_EQ(future.wait_for(quillon::testing::wait_bound()), std::future_status::ready);
  EXPECT_EQ(future.get(), std::nullopt);
}

TEST_F(ExecutorTest, AbortingTheWaitingTaskEndsItQuietly) {
  quillon::testing::ScopedCapture capture;
  auto [reply, event] = run("() => 1");
  auto promise = std::make_shared<std::promise<std::string>>();
  auto task = quillon::framework::spawn(
      [reply = reply, promise](quillon::framework::AbortToken) { return wait_into(reply, promise); });
  // The task is aborted before any reply; the check below shows that an abort writes no log
  // record.
  task.abort();
  EXPECT_TRUE(quillon::testing::wait_until([&] { return task.finished(); }));
  EXPECT_TRUE(capture->records().empty());
}

TEST_F(ExecutorTest, AClosedWindowIsAnError) {
  t_.backend().set_gone("w");
  // From a worker the evaluation is only posted; on the main thread it fails.
  EXPECT_FALSE(t_.run_on_main([this] { return run_script(*window_, "() => 1"); }));
}

}  // namespace
