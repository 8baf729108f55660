// The responder answers each call in the calling window: through the reply of
// its message, or else with a callback script.
#include <gtest/gtest.h>

#include "bridge.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/testing/log_capture.hpp"

namespace {

using quillon::framework::Builder;
using quillon::framework::CallbackId;
using quillon::framework::format_callback;
using quillon::framework::Invoke;
using quillon::framework::Json;
using quillon::framework::testing::TestApp;

// Answers "ok" with its "value" argument and "fail" by rejecting with it.
class ProbePlugin final : public quillon::framework::NativePlugin {
 public:
  std::string name() const override { return "probe"; }
  void extend_api(Invoke invoke) override {
    const auto& m = invoke.message;
    if (m.command == "ok") return invoke.resolver.resolve(m.payload["value"]);
    invoke.resolver.reject(m.payload["value"]);
  }
};

class ResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t_.build_window({.label = "w", .page = "index.html"}));
    t_.backend().clear_calls();
  }
  // The scripts evaluated in "w" after sending one call.
  std::vector<std::string> answer_of(const std::string& command, Json payload, CallbackId& id) {
    t_.backend().clear_calls();
    id = t_.send("w", command, std::move(payload));
    quillon::testing::wait_until([&] { return !t_.backend().evals("w").empty(); });
    return t_.backend().evals("w");
  }

  TestApp t_{[](Builder& b) {
    b.plugin(std::make_unique<ProbePlugin>());
    b.invoke_system(quillon::bridge::kRelayScript, quillon::bridge::invoke_responder);
  }};
};

TEST_F(ResponderTest, SuccessAndFailureCallTheirCallbacks) {
  CallbackId id = 0;
  const Json value = {{"a", 1}, {"text", "line\u2028break"}};
  auto evals = answer_of("plugin:probe|ok", {{"value", value}}, id);
  EXPECT_EQ(evals, std::vector{format_callback(id, value)});

  evals = answer_of("plugin:probe|fail", {{"value", "no"}}, id);
  EXPECT_EQ(evals, std::vector{format_callback(id + 1, Json("no"))});
}

TEST_F(ResponderTest, AMessageWithAReplyIsAnsweredThroughIt) {
  const auto reply = t_.backend().post_with_reply("w", R"({"cmd":"plugin:probe|fail","callback":1,"error":2,"payload":{"value":"no"}})");
  quillon::testing::wait_until([&] { return !t_.backend().calls("w").empty(); });
  const auto calls = t_.backend().calls("w");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "answer");
  EXPECT_EQ(calls[0].arg, std::to_string(reply) + R"( [2,"no"])");
}

TEST_F(ResponderTest, AValueThatCouldNotBeWrittenAnswersTheErrorCallbackWithTheReason) {
  auto window = t_.app().get_window("w");
  ASSERT_TRUE(window);
  quillon::bridge::invoke_responder(*window, {true, Json("ignored"), "invalid UTF-8 byte at index 0"}, 7, 8);
  t_.wait_idle();
  EXPECT_EQ(t_.backend().evals("w"), std::vector{format_callback(8, Json("invalid UTF-8 byte at index 0"))});
}

TEST_F(ResponderTest, AReasonThatCannotBeWrittenEitherIsLoggedAndTheCallStaysUnanswered) {
  quillon::testing::ScopedCapture capture;
  auto window = t_.app().get_window("w");
  ASSERT_TRUE(window);
  quillon::bridge::invoke_responder(*window, {true, Json("ignored"), "bad byte \xFF"}, 7, 8);
  t_.wait_idle();
  EXPECT_TRUE(t_.backend().evals("w").empty());
  std::vector<std::string> errors;
  for (const auto& record : capture->records()) {
    if (record.level == spdlog::level::err) errors.push_back(record.message);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"unable to serialize response string to json"});
}

}  // namespace
