// Events between native code and pages.
#include <gtest/gtest.h>

#include <thread>

#include "quillon/framework/testing.hpp"

namespace quillon::framework {
namespace {

using testing::TestApp;

// Two windows on one TestApp. t must stay declared above w1 and w2, because members are
// initialised in declaration order and the windows are built from t. Each build result is
// dereferenced, so both builds must succeed.
struct Events : ::testing::Test {
  TestApp t;
  Window w1 = *t.build_window({.label = "window-1", .page = "index.html"});
  Window w2 = *t.build_window({.label = "window-2", .page = "index.html"});

  // The native listener's calls, in order.
  std::shared_ptr<std::vector<std::optional<std::string>>> listen(Window& window, const std::string& event) {
    // The list is shared with the listener so the test can read what it heard; listen_once stops
    // calling the listener after its first call.
    auto heard = std::make_shared<std::vector<std::optional<std::string>>>();
    window.listen_once(event, [heard](std::optional<std::string> payload) { heard->push_back(std::move(payload)); });
    return heard;
  }
};

TEST_F(Events, APageEmitCallsTheCallingWindowsOnceListenersThenEveryPage) {
  auto mine = listen(w1, "ready");
  auto other_event = listen(w1, "other");
  auto other_window = listen(w2, "ready");
  auto r = t.invoke("window-1", "plugin:event|emit", Json{{"event", "ready"}, {"payload", Json{{"x", "\u2028"}}}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->value, nullptr);
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ(Json::parse(*mine->at(0)), (Json{{"x", "\u2028"}}));
  EXPECT_TRUE(other_event->empty());
  EXPECT_TRUE(other_window->empty());
  const std::string dispatch = R"(window.__shell__&&window.__shell__.__dispatch("ready",{"x":"\u2028"}))";
  EXPECT_EQ(t.backend().evals("window-1"), std::vector<std::string>{dispatch});
  EXPECT_EQ(t.backend().evals("window-2"), std::vector<std::string>{dispatch});

  // Once means once.
  ASSERT_TRUE(t.invoke("window-1", "plugin:event|emit", Json{{"event", "ready"}}));
  EXPECT_EQ(mine->size(), 1u);
}

TEST_F(Events, AnEmitWithoutPayloadGivesListenersNoneAndPagesUndefined) {
  auto heard = listen(w1, "9a1f0c2e-4b7d-4f6a-8e3b-2c5d7f9a1b3c");
  ASSERT_TRUE(t.invoke("window-1", "plugin:event|emit", Json{{"event", "9a1f0c2e-4b7d-4f6a-8e3b-2c5d7f9a1b3c"}}));
  // Without a payload, the native listener gets nullopt and the pages get undefined as the
  // argument.
  ASSERT_EQ(heard->size(), 1u);
  EXPECT_FALSE(heard->at(0).has_value());
  EXPECT_EQ(t.backend().evals("window-2").at(0),
            R"(window.__shell__&&window.__shell__.__dispatch("9a1f0c2e-4b7d-4f6a-8e3b-2c5d7f9a1b3c",undefined))");
}

TEST_F(Events, BadEventNamesAreRefused) {
  // A name with a space, one with a quote and one that is empty are each rejected, and nothing is
  // dispatched to window-2.
  for (const Json& args : {Json{{"event", "a b"}}, Json{{"event", "x\");alert(1);(\""}}, Json{{"event", ""}}}) {
    auto r = t.invoke("window-1", "plugin:event|emit", args);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
  }
  auto missing = t.invoke("window-1", "plugin:event|emit", Json::object());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->value, "command emit missing required key event");
  EXPECT_TRUE(t.backend().evals("window-2").empty());

  // Native emits apply the same name rule and return false instead of sending anything.
  EXPECT_FALSE(t.app().emit_all("no spaces", 1));
  EXPECT_FALSE(w1.emit("semi;colon", 1));
}

TEST_F(Events, NativeEmitsReachPagesAndNativeListenersFromAnyThread) {
  auto heard1 = listen(w1, "app://update-status");
  auto heard2 = listen(w2, "app://update-status");
  // emit_all is called from another thread, and wait_idle lets its page dispatches and listener
  // calls finish before they are checked.
  std::thread([this] { EXPECT_TRUE(t.app().emit_all("app://update-status", Json{{"status", "PENDING"}})); }).join();
  t.wait_idle();
  const std::string dispatch =
      R"(window.__shell__&&window.__shell__.__dispatch("app://update-status",{"status":"PENDING"}))";
  EXPECT_EQ(t.backend().evals("window-1"), std::vector<std::string>{dispatch});
  EXPECT_EQ(t.backend().evals("window-2"), std::vector<std::string>{dispatch});
  EXPECT_EQ(heard1->size(), 1u);
  EXPECT_EQ(heard2->size(), 1u);

  // To one window only.
  ASSERT_TRUE(t.run_on_main([this] { return w2.emit("progress", 5); }));
  EXPECT_EQ(t.backend().evals("window-1").size(), 1u);
  EXPECT_EQ(t.backend().evals("window-2").back(), R"(window.__shell__&&window.__shell__.__dispatch("progress",5))");
}

TEST(EventNames, LettersDigitsAndFourMarks) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Letters and digits in any script are accepted, plus "_", "-", "/" and ":". A dot, quote,
  // space, newline, U+2028 and malformed UTF-8 byte sequences are rejected.
  const std::vector<Case> cases = {
      {"app://update-available", true}, {"a_b-c/d:e", true}, {"事件名", true}, {"Ünïcödé9", true},
      {"", false},  {"a b", false},  {"a.b", false},  {"a\"b", false},  {"a\u2028", false},
      {"a\nb", false}, {"\xff", false}, {"a\xc3", false},  {"\xc0\xaf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_event_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace quillon::framework
