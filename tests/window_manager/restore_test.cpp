/*
 * Exercises the layout restore path through the AppTest fixture. open_current_layout builds the
 * current layout's windows hidden and answers once their pages load, and show_current_layout shows
 * and focuses them. show_layout_again repeats that show for a later start. The open_layout helper
 * keeps reporting page loads until the answer arrives, and manager, backend() and saved() expose
 * the layout's opened flag, the recorded window calls and the saved text. Cases cover a first
 * start, saved windows, changed monitors, failures and url recording on page load.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "log_capture.hpp"
#include "restore.hpp"
#include "window_events.hpp"

namespace quillon::plugins::window_manager {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class RestoreTest : public AppTest {
 protected:
  // Sends open_current_layout and reports page loads of `labels` until it is
  // answered (a load before the restore task waits is not seen by it).
  std::optional<framework::testing::Response> open_layout(const std::vector<std::string>& labels) {
    // Sent from the _splash window, which is also the window whose monitors are queried, as
    // FailedMonitorQueriesRejectAndChangeNothing shows.
    const auto id = t->send("_splash", "plugin:window_manager|open_current_layout");
    std::optional<framework::testing::Response> answer;
    // wait_until's own result is ignored: a timeout shows up as an empty answer returned to the
    // caller.
    quillon::testing::wait_until([&] {
      for (const auto& label : labels) backend().load_page(label, "app://localhost/frame.html");
      answer = t->wait_response(id, 10ms);
      return answer.has_value();
    });
    return answer;
  }

  // Reads opened through the manager's current-layout accessor and stays false if the callback
  // never runs.
  bool opened() {
    bool value = false;
    manager->with_current_layout([&](WindowLayout& l) { value = l.opened; });
    return value;
  }

  // Labels of the show calls in call order, taken from the backend's calls recorded since the last
  // clear_calls.
  std::vector<std::string> shown_in_order() {
    std::vector<std::string> labels;
    for (auto& call : backend().calls()) {
      if (call.op == "show") labels.push_back(call.label);
    }
    return labels;
  }
};

// With no saved layout, one default window-1 is built hidden at the default position for a 1920 by
// 1080 monitor, and opened is set and saved before any show.
TEST_F(RestoreTest, FirstStartOpensOneDefaultWindowAndShowsIt) {
  start();
  auto r = open_layout({"window-1"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  WindowProps expected = default_main_window_props(MonitorRect{0, 0, 1920, 1080});
  ASSERT_TRUE(backend().window("window-1"));
  EXPECT_FALSE(backend().window("window-1")->visible);
  EXPECT_EQ(backend().window("window-1")->config.position->x, expected.x);
  EXPECT_TRUE(opened());
  EXPECT_NE(saved().find(R"("window-1":{"url":"frame.html")"), std::string::npos);

  r = invoke("show_current_layout");
  ASSERT_TRUE(r && r->ok);
  t->wait_idle();
  EXPECT_TRUE(backend().window("window-1")->visible);
  EXPECT_EQ(last_focused_label(app()), "window-1");
  // Once shown, the saved text must equal the default layout with that window whose url is the one
  // its page load reported.
  expected.url = "app://localhost/frame.html";  // recorded by the page load
  WindowLayouts layouts = default_window_layouts();
  layouts.layouts.at(1).propses["window-1"] = expected;
  EXPECT_EQ(saved(), *window_layouts_json(layouts));
}

// Saved windows are rebuilt hidden, and opened stays false until the show; the stored visible true
// and extra survive. Show calls follow label order, the last window shown becomes last focused,
// and showing again repeats the same order.
TEST_F(RestoreTest, SavedWindowsComeBackHiddenAndAreShownInLabelOrder) {
  WindowProps later = window_props("window-1700000000000", 300, 300);
  later.extra = "tabs";
  start(layouts_of({later, window_props("window-1")}));
  auto r = open_layout({"window-1", "window-1700000000000"});
  ASSERT_TRUE(r && r->ok);
  EXPECT_FALSE(opened());
  EXPECT_FALSE(backend().window("window-1")->visible);
  EXPECT_FALSE(backend().window("window-1700000000000")->visible);
  EXPECT_EQ(propses().at("window-1700000000000").extra, "tabs");
  EXPECT_TRUE(propses().at("window-1700000000000").visible);

  ASSERT_TRUE(invoke("show_current_layout")->ok);
  t->wait_idle();  // the windows are shown on the main thread
  EXPECT_EQ(shown_in_order(), (std::vector<std::string>{"window-1", "window-1700000000000"}));
  EXPECT_EQ(last_focused_label(app()), "window-1700000000000");
  EXPECT_TRUE(opened());
  EXPECT_NE(saved().find(R"("opened":true)"), std::string::npos);

  backend().clear_calls();
  ASSERT_TRUE(invoke("show_current_layout")->ok);
  t->wait_idle();
  EXPECT_EQ(shown_in_order(), (std::vector<std::string>{"window-1", "window-1700000000000"}));
}

// What another start of the shell on the same data folder asks for.
TEST_F(RestoreTest, ShowingTheLayoutAgainWaitsForStartupAndEndsWithTheLastFocusedWindow) {
  start(layouts_of({window_props("window-1700000000000", 300, 300), window_props("window-1"),
                    window_props("window-1600000000000")}));
  ASSERT_TRUE(open_layout({"window-1", "window-1600000000000", "window-1700000000000"}));
  const auto again = [&] { return t->run_on_main([&] { return show_layout_again(app(), *manager); }); };
  // Restored hidden behind the splash: start-up shows them when they are ready.
  backend().clear_calls();
  // While the restored windows have not been shown yet, show_layout_again returns false and shows
  // nothing.
  EXPECT_FALSE(again());
  EXPECT_TRUE(shown_in_order().empty());
  EXPECT_FALSE(backend().window("window-1")->visible);

  ASSERT_TRUE(invoke("show_current_layout")->ok);
  t->wait_idle();
  ASSERT_TRUE(t->run_on_main([&] {
    return app().get_window("window-1")->hide().has_value() && app().get_window("window-1600000000000")->hide().has_value();
  }));
  ASSERT_FALSE(backend().window("window-1")->visible);
  // After two windows are hidden, the last focused window-1600000000000 is moved to the end of the
  // show order, so it is shown last and stays last focused.
  set_last_focused_label(app(), "window-1600000000000");
  backend().clear_calls();
  EXPECT_TRUE(again());
  EXPECT_EQ(shown_in_order(), (std::vector<std::string>{"window-1", "window-1700000000000", "window-1600000000000"}));
  EXPECT_TRUE(backend().window("window-1")->visible);
  EXPECT_EQ(last_focused_label(app()), "window-1600000000000");
}

// x -3000 and x 4000 both lie off the single monitor, so both windows get x 96 before they are
// built. The stored props change too, and opened is saved as false.
TEST_F(RestoreTest, WindowsOnADetachedMonitorGetTheDefaultGeometryBeforeTheyAreBuilt) {
  start(layouts_of({window_props("window-1", -3000, 100), window_props("window-2", 4000, 100)}));
  auto r = open_layout({"window-1", "window-2"});
  ASSERT_TRUE(r && r->ok);
  for (const char* label : {"window-1", "window-2"}) {
    EXPECT_EQ(backend().window(label)->config.position->x, 96.0);
    EXPECT_EQ(propses().at(label).x, 96.0);
  }
  EXPECT_NE(saved().find(R"("opened":false)"), std::string::npos);
}

TEST_F(RestoreTest, GeometryFollowsTheMonitorsOfTheCallingWindow) {
  struct Case {
    const char* name;
    std::vector<framework::Monitor> monitors;
    WindowLayouts layouts;
    double x, y, width, height;  // window-1 as saved after the restore
  };
  const framework::Monitor scaled{"A", {0, 0}, {2560, 1440}, 1.25};
  const framework::Monitor primary{"A", {0, 0}, {1920, 1080}, 1.0};
  const framework::Monitor left{"B", {-1920, 0}, {1920, 1080}, 1.0};
  const framework::Monitor hidpi{"A", {0, 0}, {3840, 2160}, 1.5};
  const std::vector<Case> cases = {
      {"first start at 1.25",
       {scaled},
       default_window_layouts(),
       102.39999999999998,
       57.60000000000002,
       1843.2,
       1036.8},
      {"first start at 1.5", {hidpi}, default_window_layouts(), 128.0, 72.0, 2304.0, 1296.0},
      {"a window on a monitor left of the primary stays",
       {primary, left},
       layouts_of({window_props("window-1", -1000, 100)}),
       -1000.0,
       100.0,
       1000.0,
       700.0},
      {"a window on a detached left monitor moves",
       {primary},
       layouts_of({window_props("window-1", -1000, 100)}),
       96.0,
       54.0,
       1728.0,
       972.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case restarts the app and sets its monitors before open_layout, so the restore sees
    // only that case's monitors.
    t.reset();
    start(c.layouts);
    backend().set_monitors(c.monitors, 0);
    ASSERT_TRUE(open_layout({"window-1"}));
    const WindowProps p = propses().at("window-1");
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
  }
}

// A layout saved with opened false counts as never shown: its windows are dropped and one default
// window-1 takes their place.
TEST_F(RestoreTest, AnUnshownRestoreStartsOverWithOneDefaultWindow) {
  start(layouts_of({window_props("window-5"), window_props("window-6")}, false));
  auto r = open_layout({"window-1"});
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(propses().size(), 1u);
  EXPECT_TRUE(propses().contains("window-1"));
  EXPECT_FALSE(backend().window("window-5"));
  EXPECT_FALSE(opened());

  // Again without a show: window-1 exists already, its build fails and the
  // call still resolves.
  LogCapture log;
  r = invoke("open_current_layout");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(log.messages("Failed to create window").size(), 1u);
}

TEST_F(RestoreTest, APageThatNeverLoadsEndsItsWaitAfterTheBound) {
  start();
  const auto id = t->send("_splash", "plugin:window_manager|open_current_layout");
  // No page load is ever reported, so the answer comes only after kPageLoadWait runs out. The
  // extra 5s covers that delay, and the call still succeeds.
  auto r = t->wait_response(id, kPageLoadWait + 5s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
}

TEST_F(RestoreTest, FailedMonitorQueriesRejectAndChangeNothing) {
  start(layouts_of({window_props("window-1")}));
  backend().fail_call("_splash", "monitors");
  // The failed monitor query from the _splash caller becomes the rejection text. opened keeps its
  // saved true and no window is built.
  auto r = invoke("open_current_layout");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->value, Json("test: monitors failed"));
  EXPECT_TRUE(opened());
  EXPECT_FALSE(backend().window("window-1"));
}

TEST_F(RestoreTest, ShowSkipsMissingWindowsAndLogsFailures) {
  start(layouts_of({window_props("window-1"), window_props("window-3")}));
  ASSERT_TRUE(open_layout({"window-1", "window-3"}));
  manager->put_window_props(window_props("window-2"));  // no window has this label
  // window-1 is marked gone, so its show and focus calls fail and are each logged once, yet its
  // show call is still recorded. window-2 has props but no window and gets no show call.
  backend().set_gone("window-1");
  t->wait_idle();
  backend().clear_calls();
  LogCapture log;
  // The window calls run on the main thread, where they answer with their
  // outcome, failures included.
  const auto r = invoke("show_current_layout");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(log.messages("Failed to show window: error: ").size(), 1u);
  EXPECT_EQ(log.messages("Failed to focus window: error: ").size(), 1u);
  EXPECT_EQ(shown_in_order(), (std::vector<std::string>{"window-1", "window-3"}));
  // The last window shown, window-3, becomes last focused, and opened is set even though one
  // window failed.
  EXPECT_EQ(last_focused_label(app()), "window-3");
  EXPECT_TRUE(opened());
}

TEST_F(RestoreTest, PageLoadsRecordTheUrlOfLayoutWindows) {
  start(layouts_of({window_props("window-1")}));
  ASSERT_TRUE(create(window_props("window-1")));
  ASSERT_TRUE(create(window_props("window-8")));
  ASSERT_TRUE(t->build_window(plain_window("_update", "update.html")));
  LogCapture log;
  // about:blank is not recorded, and frame.html equals the stored url, so the flush writes nothing
  // and no file exists. Both window-1 loads are logged, while the _update load is not.
  for (const char* url : {"about:blank", "frame.html"}) backend().load_page("window-1", url);
  backend().load_page("window-8", "app://localhost/other.html");
  backend().load_page("_update", "app://localhost/update.html");
  manager->flush_pending_save();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(propses().at("window-1").url, "frame.html");
  EXPECT_EQ(log.messages("on_page_load: window: window-1, payload: ").size(), 2u);
  EXPECT_EQ(log.messages("on_page_load: window: _update").size(), 0u);

  // A new url is stored at once and written by the next flush.
  backend().load_page("window-1", "app://localhost/frame.html#/chart");
  EXPECT_EQ(propses().at("window-1").url, "app://localhost/frame.html#/chart");
  manager->flush_pending_save();
  EXPECT_NE(saved().find("frame.html#/chart"), std::string::npos);
}

// set on a label with no entry does nothing. insert_fresh replaces the entry, so the first event
// stays set and a later set reaches only the second event.
TEST_F(RestoreTest, PageLoadedEventsAreReplacedByAFreshOnePerRestore) {
  PageLoadedEvents map;
  map.set("window-1");  // no entry: nothing to set
  framework::AsyncEvent first = map.insert_fresh("window-1");
  map.set("window-1");
  EXPECT_TRUE(first.is_set());
  framework::AsyncEvent second = map.insert_fresh("window-1");
  EXPECT_FALSE(second.is_set());
  map.set("window-1");
  EXPECT_TRUE(second.is_set());
}

}  // namespace
}  // namespace quillon::plugins::window_manager
