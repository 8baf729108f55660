/*
 * Tests the window manager plugin against the app fixture's fake backend. They cover how managed
 * windows are built and focused, what the created hook applies from saved props, how window events
 * update the stored props and the last-focused label, and how focus cycles through the layout's
 * windows. Each test calls start(), optionally with saved layouts, before creating windows. Work
 * queued on the main loop is awaited with t->wait_idle() before backend calls or ops are read. Log
 * output is checked by counting matching messages in a LogCapture.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "log_capture.hpp"
#include "managed_window.hpp"
#include "window_events.hpp"

namespace quillon::plugins::window_manager {
namespace {

using namespace testing;

class ManagedWindowTest : public AppTest {};

TEST_F(ManagedWindowTest, BuildsAFramelessWindowOnTheAppPage) {
  start();
  LogCapture log;
  WindowProps props = window_props("window-1", 10, 20);
  props.url = "https://example.com/";
  props.title = "";
  props.decorations = true;
  ASSERT_TRUE(create(props));
  const auto state = backend().window("window-1");
  ASSERT_TRUE(state);
  const framework::WindowConfig& c = state->config;
  // The requested URL, empty title and decorations are not used as given: the window loads
  // frame.html, the empty title becomes "quillon" and the window is frameless.
  EXPECT_EQ(c.page, "frame.html");
  EXPECT_EQ(c.title, "quillon");
  EXPECT_EQ(c.position->x, 10.0);
  EXPECT_EQ(c.position->y, 20.0);
  EXPECT_EQ(c.inner_size->width, 1000.0);
  EXPECT_EQ(c.inner_size->height, 700.0);
  EXPECT_EQ(c.min_inner_size->width, 600.0);
  EXPECT_EQ(c.min_inner_size->height, 400.0);
  EXPECT_FALSE(c.decorations);
  EXPECT_FALSE(c.fullscreen);
  EXPECT_TRUE(c.visible);
  // Shadow and focus reach the backend through the main loop, so ops are read only once it is
  // idle; focus has to be the final op.
  t->wait_idle();
  const auto ops = backend().ops("window-1");
  EXPECT_NE(std::find(ops.begin(), ops.end(), "shadow"), ops.end());
  EXPECT_EQ(ops.back(), "focus");
  EXPECT_EQ(last_focused_label(app()), "window-1");
  // The fake backend rejects the shadow, and that failure is logged exactly once.
  EXPECT_EQ(log.messages("Failed to set shadow, error: UnsupportedPlatform").size(), 1u);
}

TEST_F(ManagedWindowTest, AHiddenWindowIsNotFocused) {
  start();
  // A marker label, so the test can show that creating a hidden window leaves it untouched.
  set_last_focused_label(app(), "_splash");
  WindowProps props = window_props("window-2");
  props.visible = false;
  props.title = "自选";
  ASSERT_TRUE(create(props));
  t->wait_idle();
  EXPECT_EQ(backend().window("window-2")->config.title, "自选");
  EXPECT_FALSE(backend().window("window-2")->visible);
  const auto ops = backend().ops("window-2");
  EXPECT_EQ(std::find(ops.begin(), ops.end(), "focus"), ops.end());
  EXPECT_EQ(last_focused_label(app()), "_splash");
}

TEST_F(ManagedWindowTest, AFailedBuildIsLoggedAndReturned) {
  start();
  LogCapture log;
  set_last_focused_label(app(), "_splash");
  ASSERT_TRUE(create(window_props("window-3")));
  // A second build with the same label fails, as does any build while the backend is set to fail.
  // That gives the 2 logged failures, and neither failure replaces "window-3" as the last-focused
  // label.
  EXPECT_FALSE(create(window_props("window-3")));
  backend().fail_builds(true);
  EXPECT_FALSE(create(window_props("window-4")));
  EXPECT_EQ(log.messages("Failed to create window").size(), 2u);
  EXPECT_EQ(last_focused_label(app()), "window-3");
}

TEST_F(ManagedWindowTest, CreatedHookAppliesSavedPropsThenTheScript) {
  WindowProps props = window_props("window-1", 30, 40);
  props.fullscreen = true;
  props.extra = "</script>";
  // The props are saved in the layouts first, so the created hook finds them for "window-1".
  start(layouts_of({props}));
  ASSERT_TRUE(create(props));
  t->wait_idle();
  std::vector<framework::testing::WindowCall> applied;
  for (auto& call : backend().calls("window-1")) {
    if (call.op != "shadow" && call.op != "focus") applied.push_back(call);
  }
  // The saved props are applied as position, then size, then fullscreen, and the props script is
  // evaluated last. The script embeds window_props_json(props), including the "</script>" text
  // from `extra`.
  ASSERT_EQ(applied.size(), 4u);
  EXPECT_EQ(applied[0].op + " " + applied[0].arg, "position 30,40");
  EXPECT_EQ(applied[1].op + " " + applied[1].arg, "size 1000x700");
  EXPECT_EQ(applied[2].op + " " + applied[2].arg, "fullscreen true");
  EXPECT_EQ(applied[3].op, "eval");
  EXPECT_EQ(applied[3].arg,
            "\n          if (!window.__window_manager__) {\n            window.__window_manager__ = {}\n          }\n"
            "          window.__window_manager__.window_props = " +
                *window_props_json(props) + ";\n          ");
  EXPECT_TRUE(backend().window("window-1")->fullscreen);
}

TEST_F(ManagedWindowTest, CreatedHookSkipsUnderscoreLabelsAndWindowsWithoutProps) {
  start();
  ASSERT_TRUE(t->build_window(plain_window("_update", "update.html")));
  ASSERT_TRUE(create(window_props("window-9")));
  t->wait_idle();
  // Labels starting with "_" get no created-hook calls at all.
  EXPECT_TRUE(backend().calls("_update").empty());
  const auto ops = backend().ops("window-9");
  // "window-9" has no saved props, so the hook neither positions it nor evaluates the props
  // script.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "eval"), 0);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "position"), 0);

  // Both got handlers only when not "_": a focus event records the label.
  backend().focus_changed("_update", true);
  // The label is still "window-9" from that window's own focus on creation.
  EXPECT_EQ(last_focused_label(app()), "window-9");
  set_last_focused_label(app(), "x");
  backend().focus_changed("window-9", true);
  EXPECT_EQ(last_focused_label(app()), "window-9");
}

TEST_F(ManagedWindowTest, CreatedHookFailuresAreLoggedAndTheRestStillRuns) {
  start(layouts_of({window_props("window-1")}));
  LogCapture log;
  backend().fail_call("window-1", "position");
  backend().fail_call("window-1", "size");
  ASSERT_TRUE(create(window_props("window-1")));
  t->wait_idle();
  // Each failure is logged with the backend's error text, and later steps still run: the script is
  // evaluated and focus comes last.
  EXPECT_EQ(log.messages("Failed to set position, error: test: position failed").size(), 1u);
  EXPECT_EQ(log.messages("Failed to set size, error: test: size failed").size(), 1u);
  EXPECT_EQ(backend().evals("window-1").size(), 1u);
  EXPECT_EQ(backend().ops("window-1").back(), "focus");
}

TEST_F(ManagedWindowTest, InitScriptLinesEndInCrLf) {
  const std::string& script = window_manager_init_script();
  for (std::size_t i = script.find('\n'); i != std::string::npos; i = script.find('\n', i + 1)) {
    // Guards the `i - 1` index, since a newline at position 0 could have no preceding '\r'.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(script[i - 1], '\r') << i;
  }
  for (const char* text : {"在新窗口中打开链接", "复制链接地址", "复制", "重新加载", "plugin:window_manager|open_url",
                           "plugin:shell|open", "_browser", "#inner", "999999", "#2686f5"}) {
    EXPECT_NE(script.find(text), std::string::npos) << text;
  }
}

class WindowEventTest : public AppTest {};

TEST_F(WindowEventTest, MovesAndResizesAreStoredInLogicalPixels) {
  start(layouts_of({window_props("window-1")}));
  // With scale 1.5, the physical move (300, -200) is stored as (200, -133.33…) and the resize
  // 1500x900 as 1000x600. EXPECT_DOUBLE_EQ is used because -200 / 1.5 is not exact.
  backend().set_default_scale_factor(1.5);
  ASSERT_TRUE(create(window_props("window-1")));
  LogCapture log;
  backend().move("window-1", {300, -200});
  backend().resize("window-1", {1500, 900});
  const WindowProps p = propses().at("window-1");
  EXPECT_EQ(p.x, 200.0);
  EXPECT_DOUBLE_EQ(p.y, -200 / 1.5);
  EXPECT_EQ(p.width, 1000.0);
  EXPECT_EQ(p.height, 600.0);
  EXPECT_EQ(log.messages("WindowEvent::Moved: ").size(), 1u);
  EXPECT_EQ(log.messages("WindowEvent::Resized: LogicalSize { width: 1000.0, height: 600.0 }").size(), 1u);
}

TEST_F(WindowEventTest, ResizeRecordsFullscreenAndAFailedScaleQueryCountsAsOne) {
  start(layouts_of({window_props("window-1")}));
  ASSERT_TRUE(create(window_props("window-1")));
  ASSERT_TRUE(backend().window("window-1"));
  ASSERT_TRUE(app().get_window("window-1")->set_fullscreen(true));
  t->wait_idle();
  backend().fail_call("window-1", "scale_factor");
  // When the scale query fails, a factor of 1 is used, so 640 physical pixels are stored as 640.
  backend().resize("window-1", {640, 480});
  WindowProps p = propses().at("window-1");
  EXPECT_EQ(p.width, 640.0);
  EXPECT_TRUE(p.fullscreen);
  backend().fail_call("window-1", "is_fullscreen");
  // When the fullscreen query fails, fullscreen is stored as false.
  backend().resize("window-1", {641, 480});
  EXPECT_FALSE(propses().at("window-1").fullscreen);
}

TEST_F(WindowEventTest, FocusEventsRecordOnlyGainedFocus) {
  start();
  ASSERT_TRUE(create(window_props("window-1")));
  set_last_focused_label(app(), "other");
  LogCapture log;
  backend().focus_changed("window-1", false);
  // Losing focus is logged but leaves the recorded label alone.
  EXPECT_EQ(last_focused_label(app()), "other");
  EXPECT_EQ(log.messages("WindowEvent::Focused: window-1, false").size(), 1u);
  backend().focus_changed("window-1", true);
  EXPECT_EQ(last_focused_label(app()), "window-1");
}

TEST_F(WindowEventTest, ScaleChangeResizesTheWindowToTheLogicalSize) {
  start();
  ASSERT_TRUE(create(window_props("window-1")));
  t->wait_idle();
  // Cleared so that back() is the resize caused by the scale change.
  backend().clear_calls();
  LogCapture log;
  backend().change_scale("window-1", 2.0);
  t->wait_idle();
  // The 1000x700 window divided by the new factor 2.0 gives the logical size 500x350.
  EXPECT_EQ(backend().calls("window-1").back().arg, "500x350");
  EXPECT_EQ(log.messages("WindowEvent::ScaleFactorChanged: scale_factor: 2.0, size: LogicalSize { width: 500.0, "
                         "height: 350.0 }")
                .size(),
            1u);
}

TEST_F(WindowEventTest, ClosingTheLastAppWindowKeepsItsProps) {
  start(layouts_of({window_props("window-1")}));
  ASSERT_TRUE(create(window_props("window-1")));
  backend().request_close("window-1");
  EXPECT_FALSE(app().get_window("window-1"));
  // Closing removes the window but keeps its saved props.
  EXPECT_TRUE(propses().contains("window-1"));
}

class FocusCycleTest : public AppTest {
 protected:
  void open(std::initializer_list<const char*> labels) {
    WindowLayouts layouts = default_window_layouts();
    // Adds every label to the second layout in the defaults; `at` throws if there is none.
    for (const char* label : labels) layouts.layouts.at(1).propses[label] = window_props(label);
    start(layouts);
    for (const char* label : labels) ASSERT_TRUE(create(window_props(label)));
    t->wait_idle();
  }
  std::string after(const std::string& from, bool next) {
    set_last_focused_label(app(), from);
    // Runs the focus step on the main loop and returns the label it records, or "" if none is
    // recorded.
    t->run_on_main([&] {
      next ? focus_next_window(app(), manager) : focus_previous_window(app(), manager);
      return 0;
    });
    return last_focused_label(app()).value_or("");
  }
};

TEST_F(FocusCycleTest, CyclesInLabelOrderAndWraps) {
  open({"window-300", "window-1", "window-20"});
  // The order is window-1, window-20, window-300, so next and previous of window-20 are 300 and 1.
  // Stepping past either end wraps to the other end.
  EXPECT_EQ(after("window-20", true), "window-300");
  EXPECT_EQ(after("window-20", false), "window-1");
  EXPECT_EQ(after("window-300", true), "window-1");
  EXPECT_EQ(after("window-1", false), "window-300");
  backend().clear_calls();
  after("window-1", true);
  // Only the target window receives a focus call.
  EXPECT_EQ(backend().ops("window-20"), std::vector<std::string>{"focus"});
}

TEST_F(FocusCycleTest, OneWindowAndWindowsOutsideTheLayoutRefocusThemselves) {
  open({"window-1"});
  EXPECT_EQ(after("window-1", true), "window-1");
  EXPECT_EQ(after("window-1", false), "window-1");
  ASSERT_TRUE(create(window_props("window-77")));
  // After the reset, "window-77" is open but not in the layout, so cycling focuses that window
  // again.
  manager->reset_window_layouts();
  t->wait_idle();  // the new window's own focus lands on the main loop
  backend().clear_calls();
  EXPECT_EQ(after("window-77", true), "window-77");
  t->wait_idle();
  EXPECT_EQ(backend().ops("window-77"), std::vector<std::string>{"focus"});
}

TEST_F(FocusCycleTest, NothingHappensWithoutAnOpenTarget) {
  open({"window-1", "window-2"});
  // "window-3" is in the layout but was never opened. It is next after "window-2", so cycling from
  // there finds no open target.
  manager->put_window_props(window_props("window-3"));
  backend().clear_calls();
  // The target is in the layout but not open.
  EXPECT_EQ(after("window-2", true), "window-2");
  // The stored label's window has closed.
  EXPECT_EQ(after("window-9", true), "window-9");
  EXPECT_EQ(after("window-9", false), "window-9");
  t->wait_idle();
  // No window got any call, and each stored label stayed as it was.
  EXPECT_TRUE(backend().calls().empty());
}

TEST_F(FocusCycleTest, AFailedFocusIsLoggedAndStillRecorded) {
  open({"window-1", "window-2"});
  backend().fail_call("window-2", "focus");
  LogCapture log;
  // The focus call fails, but "window-2" is still recorded as last focused and the failure is
  // logged.
  EXPECT_EQ(after("window-1", true), "window-2");
  EXPECT_EQ(log.messages("Failed to focus window: error: test: focus failed").size(), 1u);
}

TEST_F(FocusCycleTest, LastFocusedWindowIsTheOpenWindowOfTheStoredLabel) {
  open({"window-1"});
  set_last_focused_label(app(), "window-1");
  ASSERT_TRUE(last_focused_window(app()));
  EXPECT_EQ(last_focused_window(app())->label(), "window-1");
  set_last_focused_label(app(), "window-5");
  // A stored label with no open window yields no window.
  EXPECT_FALSE(last_focused_window(app()));
}

}  // namespace
}  // namespace quillon::plugins::window_manager
