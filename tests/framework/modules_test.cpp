// The window, app and process modules of pages: what each command does to
// its window, what it answers and how it refuses its arguments.
#include <gtest/gtest.h>

#include <atomic>

#include "quillon/framework/testing.hpp"

namespace quillon::framework {
namespace {

using testing::TestApp;

// Fixture for every window test below: window-1 at 640x480 and window-2 at no set size, both from
// frame.html, with the backend's call log emptied afterwards.
struct Modules : ::testing::Test {
  TestApp t;
  void SetUp() override {
    // The 640x480 inner size is what the inner_size query must answer for window-1.
    ASSERT_TRUE(t.build_window({.label = "window-1", .page = "frame.html", .inner_size = LogicalSize{640, 480}}));
    ASSERT_TRUE(t.build_window({.label = "window-2", .page = "frame.html"}));
    // Building the windows records backend calls; clearing them means a test sees only its own
    // calls, so a size of 1 or an empty log holds.
    t.backend().clear_calls();
  }
  // The answer to a call from window-1.
  testing::Response call(const std::string& command, Json args = Json::object()) {
    // The answer is optional: with none, the expectation fails and a default Response is returned
    // so the calling test can still go on.
    auto r = t.invoke("window-1", command, std::move(args));
    EXPECT_TRUE(r) << command << ": no answer";
    return r.value_or(testing::Response{});
  }
};

TEST_F(Modules, WindowCommandsChangeTheCallingWindowOrTheLabelledOne) {
  struct Case {
    std::string command;
    Json args;
    // op is compared with the first entry the backend records for the command, and arg with that
    // entry's argument as text. For example, the boolean true of set_fullscreen is recorded as
    // "true", and "" means no argument.
    std::string op;   // the recorded window call
    std::string arg;
  };
  const std::vector<Case> cases = {
      {"start_dragging", Json::object(), "move_drag", ""},
      {"start_resize_dragging", {{"direction", "top-left"}}, "resize_drag", "top-left"},
      {"start_resize_dragging", {{"direction", "bottom"}}, "resize_drag", "bottom"},
      {"minimize", Json::object(), "minimize", ""},
      {"maximize", Json::object(), "maximize", ""},
      {"unmaximize", Json::object(), "unmaximize", ""},
      {"set_fullscreen", {{"fullscreen", true}}, "fullscreen", "true"},
      {"set_title", {{"title", "标题"}}, "title", "标题"},
      {"show", Json::object(), "show", ""},
      {"hide", Json::object(), "hide", ""},
      {"set_focus", Json::object(), "focus", ""},
  };
  // Each case runs twice, always called from window-1. Without a label it acts on window-1; with
  // label window-2 added, only window-2 is touched.
  for (const std::string target : {"window-1", "window-2"}) {
    // Taken by copy because cases is const and the label is added per target; the copy also keeps
    // window-2's label out of later window-1 runs.
    for (auto c : cases) {
      SCOPED_TRACE(c.command + " on " + target);
      if (target != "window-1") c.args["label"] = target;
      // Emptied before each case so the single recorded call belongs to this command alone.
      t.backend().clear_calls();
      const auto r = call("plugin:window|" + c.command, c.args);
      EXPECT_TRUE(r.ok) << r.value;
      // Each of these commands answers JSON null on success.
      EXPECT_EQ(r.value, Json(nullptr));
      const auto calls = t.backend().calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].label, target);
      EXPECT_EQ(calls[0].op, c.op);
      EXPECT_EQ(calls[0].arg, c.arg);
    }
  }
  // A null label is no label.
  EXPECT_TRUE(call("plugin:window|close", {{"label", nullptr}}).ok);
  // Polls until window-1 is gone instead of checking once, so the check holds whether the window
  // disappears before or after the answer arrives.
  EXPECT_TRUE(quillon::testing::wait_until([&] { return !t.app().get_window("window-1"); }));
  // Only the calling window closes; the other window stays.
  EXPECT_TRUE(t.app().get_window("window-2"));
}

TEST_F(Modules, WindowQueriesAnswerTheWindowsState) {
  // Window-2's state is changed on the backend directly. Window-1 keeps its SetUp state: 640x480
  // at position 0,0.
  t.backend().resize("window-2", {1000, 700});
  t.backend().move("window-2", {-20, 30});
  // Set through the app's window handle, so is_fullscreen must report what the backend now holds.
  ASSERT_TRUE(t.app().get_window("window-2")->set_fullscreen(true));
  struct Case {
    std::string command;
    Json answer_1;  // of window-1
    Json answer_2;  // of window-2
  };
  const std::vector<Case> cases = {
      {"inner_size", {{"width", 640}, {"height", 480}}, {{"width", 1000}, {"height", 700}}},
      {"outer_position", {{"x", 0}, {"y", 0}}, {{"x", -20}, {"y", 30}}},
      {"scale_factor", 1.0, 1.0},
      {"is_fullscreen", false, true},
      {"is_maximized", false, false},
  };
  // Each query is asked twice from window-1: with no label it answers for window-1, and with label
  // window-2 for window-2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call("plugin:window|" + c.command).value, c.answer_1);
    EXPECT_EQ(call("plugin:window|" + c.command, {{"label", "window-2"}}).value, c.answer_2);
  }
}

TEST_F(Modules, ToggleMaximizeFlipsTheState) {
  // toggle_maximize reads the current state and then flips it. From unmaximized the sequence gives
  // maximized, unmaximized, then maximized again.
  for (const bool expected : {true, false, true}) {
    ASSERT_TRUE(call("plugin:window|toggle_maximize").ok);
    EXPECT_EQ(call("plugin:window|is_maximized").value, expected);
  }
  // The is_maximized queries add no entries here: ops lists only the three state changes.
  EXPECT_EQ(t.backend().ops("window-1"), (std::vector<std::string>{"maximize", "unmaximize", "maximize"}));
}

TEST_F(Modules, WindowCommandsRefuseTheirArgumentsWithTheBridgeTexts) {
  struct Case {
    std::string command;
    Json args;
    std::string rejection;
  };
  // The accepted resize directions, in the order the rejection text lists them.
  const std::string edges = "`top`, `bottom`, `left`, `right`, `top-left`, `top-right`, `bottom-left`, `bottom-right`";
  // The cases show which check comes first. An unknown name, including a wrongly cased one such as
  // Minimize, fails first. Next a missing key is reported: set_title with a bad label but no title
  // names title. Then type or variant errors are reported. The window's existence is checked last.
  const std::vector<Case> cases = {
      {"move", Json::object(), "command move not found"},
      {"Minimize", Json::object(), "command Minimize not found"},
      {"start_resize_dragging", Json::object(), "command start_resize_dragging missing required key direction"},
      {"start_resize_dragging", {{"direction", "up"}},
       "invalid args `direction` for command `start_resize_dragging`: unknown variant `up`, expected one of " + edges},
      {"start_resize_dragging", {{"direction", 3}},
       "invalid args `direction` for command `start_resize_dragging`: invalid type: integer `3`, expected a string"},
      {"set_fullscreen", {{"fullscreen", "yes"}},
       "invalid args `fullscreen` for command `set_fullscreen`: invalid type: string \"yes\", expected a boolean"},
      {"set_title", {{"label", 5}}, "command set_title missing required key title"},
      {"set_title", {{"title", "t"}, {"label", 5}},
       "invalid args `label` for command `set_title`: invalid type: integer `5`, expected a string"},
      {"minimize", {{"label", "window-9"}}, "window `window-9` does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto r = call("plugin:window|" + c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.rejection);
  }
  // No refused call reached the backend, not even the one for an unknown window.
  EXPECT_TRUE(t.backend().calls().empty());
}

TEST_F(Modules, AFailedWindowCallRejectsWithItsText) {
  // fail_call makes the backend fail that operation on that window. Its text, "test: <op> failed",
  // becomes the rejection unchanged.
  t.backend().fail_call("window-1", "move_drag");
  t.backend().fail_call("window-1", "is_maximized");
  EXPECT_EQ(call("plugin:window|start_dragging").value, "test: move_drag failed");
  // toggle_maximize asks is_maximized before changing anything. Its failure ends the command, so
  // no maximize follows.
  EXPECT_EQ(call("plugin:window|toggle_maximize").value, "test: is_maximized failed");
  // The failed move_drag is still in ops, and the failed toggle added nothing.
  EXPECT_TRUE(t.backend().ops("window-1") == std::vector<std::string>{"move_drag"});
}

TEST_F(Modules, AppInfoNamesTheApplication) {
  const auto r = call("plugin:app|info");
  EXPECT_TRUE(r.ok);
  // The answer holds the name, version and identifier of the test app's config; name is not a
  // command of its own.
  EXPECT_EQ(r.value, (Json{{"name", "quillon"}, {"version", "1.0.55"}, {"identifier", "org.quillon.test"}}));
  EXPECT_EQ(call("plugin:app|name").value, "command name not found");
}

TEST_F(Modules, ProcessCommandsRefuseBadArguments) {
  // Exit codes must fit an i32. A missing code, 1.5, and 4294967296 (2^32, above the i32 maximum
  // 2147483647) are all refused.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "command exit missing required key code"},
      {{{"code", 1.5}}, "invalid args `code` for command `exit`: invalid type: floating point `1.5`, expected i32"},
      {{{"code", 4294967296}}, "invalid args `code` for command `exit`: invalid value: integer `4294967296`, expected i32"},
  };
  for (const auto& [args, rejection] : cases) EXPECT_EQ(call("plugin:process|exit", args).value, rejection);
  EXPECT_EQ(call("plugin:process|restart").value, "command restart not found");
  // None of the refused exits ended the run.
  EXPECT_TRUE(t.running());
}

// Uses its own TestApp instead of the fixture, because a successful exit ends the run.
TEST(ProcessModule, ExitEndsTheRunWithTheCodeAfterTheExitHooks) {
  // Held through a shared_ptr so the lambda given to on_exit and the test count into one counter.
  auto hooks = std::make_shared<std::atomic<int>>(0);
  TestApp t;
  t.app().on_exit([hooks] { ++*hooks; });
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"}));
  (void)t.send("window-1", "plugin:process|exit", {{"code", 7}});
  // The result nests two optionals. The outer one says the run finished within the wait, and the
  // inner one holds the exit code, here 7.
  const auto result = t.wait_finished();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  EXPECT_EQ(**result, 7);
  // The exit hook ran exactly once before the run ended.
  EXPECT_EQ(*hooks, 1);
}

}  // namespace
}  // namespace quillon::framework
