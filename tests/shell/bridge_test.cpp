// The responder answers each call in the calling window: through the reply of
// its message, or else with a callback script.
#include <gtest/gtest.h>

#include <limits>

#include "bridge.hpp"
#include "quillon/framework/testing.hpp"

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

// Every value can be written as JSON, so no call goes unanswered for its value:
// bytes that are not UTF-8 become U+FFFD, numbers that are not finite null.
TEST_F(ResponderTest, AValueWithBytesThatAreNotUtf8OrNumbersThatAreNotFiniteIsAnswered) {
  auto window = t_.app().get_window("w");
  ASSERT_TRUE(window);
  const Json value = {{"text", "bad byte \xFF"}, {"n", std::numeric_limits<double>::infinity()}};
  quillon::bridge::invoke_responder(*window, {true, value}, 7, 8);
  t_.wait_idle();
  const auto evals = t_.backend().evals("w");
  ASSERT_EQ(evals, std::vector{format_callback(7, value)});
  EXPECT_NE(evals[0].find("f({\"n\":null,\"text\":\"bad byte \xEF\xBF\xBD\"})"), std::string::npos) << evals[0];
}

}  // namespace
