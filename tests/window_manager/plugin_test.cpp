/*
 * Drives the window_manager plugin through the AppTest fixture. start() brings the app up, and
 * invoke() sends one plugin command and returns its answer as an ok flag plus a Json value.
 * propses(), saved() and backend() expose the stored window props, the saved layouts text and the
 * test window backend. Each test checks a command's answer together with its effects on stored
 * props, built windows and the saved text. Window calls settle on the main thread, so tests call
 * t->wait_idle() or wait_until before reading window state or the saved text.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "log_capture.hpp"
#include "managed_window.hpp"
#include "window_events.hpp"

namespace quillon::plugins::window_manager {
namespace {

using namespace testing;

class PluginTest : public AppTest {};

// Each rejection is compared as exact text, so any change to command lookup or argument decoding
// wording fails here. The final check confirms that no rejected call stored any props.
TEST_F(PluginTest, RejectsUnknownCommandsAndArgumentErrors) {
  start();
  struct Case {
    std::string command;
    Json args;
    std::string rejection;
  };
  // Command names are case-sensitive: Clear is unknown while clear exists, and open is no command
  // at all. create_window needs the optionalWindowProps key present even when it is an empty
  // object.
  const std::vector<Case> cases = {
      {"Clear", Json::object(), "command Clear not found"},
      {"open", Json::object(), "command open not found"},
      {"create_window", Json::object(), "command create_window missing required key optionalWindowProps"},
      {"create_window",
       {{"optionalWindowProps", 5}},
       "invalid args `optionalWindowProps` for command `create_window`: invalid type: integer `5`, expected struct "
       "OptionalWindowProps"},
      {"create_window",
       {{"optionalWindowProps", {{"x", "1"}}}},
       "invalid args `optionalWindowProps` for command `create_window`: invalid type: string \"1\", expected f64"},
      {"open_window",
       {{"windowProps", {{"url", "frame.html"}}}},
       "invalid args `windowProps` for command `open_window`: missing field `title`"},
      {"show_window",
       {{"label", 1}},
       "invalid args `label` for command `show_window`: invalid type: integer `1`, expected a string"},
      {"set_title", Json::object(), "command set_title missing required key title"},
      {"set_url",
       {{"url", nullptr}},
       "invalid args `url` for command `set_url`: invalid type: null, expected a string"},
      {"set_extra", Json::object(), "command set_extra missing required key extra"},
      {"open_url", Json::object(), "command open_url missing required key url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // r must hold an answer before its ok and value fields are read, hence the ASSERT rather than
    // an EXPECT.
    auto r = invoke(c.command, c.args);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->value, Json(c.rejection));
  }
  EXPECT_TRUE(propses().empty());
}

// The caller window-1 sits at 200,100. The new window is expected at 225,150, that is 25 and 50
// past it, sized 1000 by 670. Its url and visible flag come from the arguments, and the unknown
// titleBarStyle key is ignored.
TEST_F(PluginTest, CreateWindowDerivesStoresAndBuildsWithoutWaiting) {
  start();
  build(window_props("window-1", 200, 100));
  const auto before = propses();
  auto r = invoke("create_window",
                  {{"optionalWindowProps", {{"url", "frame.html"}, {"visible", false}, {"titleBarStyle", "overlay"}}}},
                  "window-1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  // An ok answer with a null value means create_window answers without waiting for the new
  // window's page to load.
  EXPECT_TRUE(r->value.is_null());

  const auto after = propses();
  ASSERT_EQ(after.size(), 2u);
  // The new entry is whichever label differs from the caller's. Its label is window- followed by a
  // number that must exceed 1600000000000.
  auto it = std::find_if(after.begin(), after.end(), [](auto& e) { return e.first != "window-1"; });
  const WindowProps& p = it->second;
  EXPECT_TRUE(p.label.starts_with("window-"));
  EXPECT_GT(window_label_number(p.label), 1600000000000);
  EXPECT_EQ(p.x, 225.0);
  EXPECT_EQ(p.y, 150.0);
  EXPECT_EQ(p.width, 1000.0);
  EXPECT_EQ(p.height, 670.0);
  EXPECT_FALSE(p.visible);
  EXPECT_EQ(p.url, "frame.html");

  ASSERT_TRUE(built(p.label));
  t->wait_idle();
  // visible false from the arguments must reach the built window, not only the stored props.
  EXPECT_FALSE(backend().window(p.label)->visible);
  // The save lands after the answer, so the saved text is polled until the new label shows up in
  // it.
  EXPECT_TRUE(quillon::testing::wait_until([&] { return saved().find("\"" + p.label + "\"") != std::string::npos; }));
}

// Six create_window calls are sent before any answer is awaited, so they overlap. Each must still
// get its own label, giving seven entries, each keyed by its own stored label and each with a
// built window.
TEST_F(PluginTest, CreateWindowsInABurstGetDistinctLabels) {
  start();
  build(window_props("window-1"));
  std::vector<framework::CallbackId> ids;
  for (int i = 0; i < 6; ++i)
    ids.push_back(
        t->send("window-1", "plugin:window_manager|create_window", {{"optionalWindowProps", Json::object()}}));
  for (auto id : ids) ASSERT_TRUE(t->wait_response(id));
  EXPECT_EQ(propses().size(), 7u);
  for (const auto& [label, p] : propses()) {
    EXPECT_EQ(label, p.label);
    EXPECT_TRUE(built(label)) << label;
  }
}

// When the calling window's outer_size query fails, that error text becomes the rejection and
// nothing is stored, leaving only window-1.
TEST_F(PluginTest, CreateWindowFailsWhenTheCallerCannotBeQueried) {
  start();
  build(window_props("window-1"));
  backend().fail_call("window-1", "outer_size");
  auto r = invoke("create_window", {{"optionalWindowProps", Json::object()}}, "window-1");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->value, Json("test: outer_size failed"));
  EXPECT_EQ(propses().size(), 1u);
}

// open_window stores props only when it had to move them. window-5 at x 300 fits and leaves
// propses empty. window-6 at x 5000 is moved to x 96, and that adjusted copy, extra included, is
// both stored and used to build the window.
TEST_F(PluginTest, OpenWindowStoresOnlyAdjustedProps) {
  start();
  const WindowProps on_screen = window_props("window-5", 300, 200);
  auto r = invoke("open_window", {{"windowProps", to_json_value(on_screen)}});
  ASSERT_TRUE(r && r->ok);
  ASSERT_TRUE(built("window-5"));
  EXPECT_TRUE(propses().empty());
  EXPECT_EQ(backend().window("window-5")->position.x, 300);

  WindowProps off_screen = window_props("window-6", 5000, 200);
  off_screen.extra = "tabs";
  r = invoke("open_window", {{"windowProps", to_json_value(off_screen)}});
  ASSERT_TRUE(r && r->ok);
  ASSERT_TRUE(built("window-6"));
  const WindowProps stored = propses().at("window-6");
  EXPECT_EQ(stored.x, 96.0);
  EXPECT_EQ(stored.extra, "tabs");
  EXPECT_EQ(backend().window("window-6")->position.x, 96);
}

// show_window takes any label, even one outside the layout. _update gets show then focus in that
// order, becomes the last focused label and is logged once.
TEST_F(PluginTest, ShowWindowShowsFocusesAndRecordsAnyLabel) {
  start();
  ASSERT_TRUE(t->build_window(plain_window("_update", "update.html", false)));
  LogCapture log;
  auto r = invoke("show_window", {{"label", "_update"}});
  ASSERT_TRUE(r && r->ok);
  t->wait_idle();
  EXPECT_EQ(backend().ops("_update"), (std::vector<std::string>{"show", "focus"}));
  EXPECT_TRUE(backend().window("_update")->visible);
  EXPECT_EQ(last_focused_label(app()), "_update");
  EXPECT_EQ(log.messages("show_window: _update").size(), 1u);

  // An unknown label still answers ok but must leave the recorded last focused label as it was.
  set_last_focused_label(app(), "window-1");
  r = invoke("show_window", {{"label", "window-404"}});
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(last_focused_label(app()), "window-1");
}

// With two windows open, closing window-2 drops its props. Closing the remaining window-1 keeps
// its entry. Each close is polled because the window disappears only after the answer.
TEST_F(PluginTest, CloseWindowAppliesTheCloseRuleAndCloses) {
  start();
  build(window_props("window-1"));
  build(window_props("window-2"));
  auto r = invoke("close_window", Json::object(), "window-2");
  ASSERT_TRUE(r && r->ok);
  ASSERT_TRUE(quillon::testing::wait_until([&] { return !app().get_window("window-2"); }));
  EXPECT_EQ(propses().size(), 1u);

  r = invoke("close_window", Json::object(), "window-1");
  ASSERT_TRUE(r && r->ok);
  ASSERT_TRUE(quillon::testing::wait_until([&] { return !app().get_window("window-1"); }));
  EXPECT_TRUE(propses().contains("window-1"));
}

// window-2 saved at x 9000 is off the monitor. Reading the layout moves it to 96 in the answer, in
// the stored props and, after a delayed save, in the saved text. window-1 at 100 is left
// unchanged.
TEST_F(PluginTest, GetCurrentLayoutValidatesAndAnswersWithSortedKeys) {
  start(layouts_of({window_props("window-2", 9000, 100), window_props("window-1")}));
  auto r = invoke("get_current_layout");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->value["propses"]["window-2"]["x"], Json(96.0));
  EXPECT_EQ(r->value["propses"]["window-1"]["x"], Json(100.0));
  // The first 42 characters pin the layout's keys in sorted order: id, name, opened, propses.
  EXPECT_EQ(r->value.dump().substr(0, 42), R"({"id":1,"name":"builtin","opened":true,"pr)");
  EXPECT_EQ(propses().at("window-2").x, 96.0);
  EXPECT_TRUE(quillon::testing::wait_until([&] { return saved().find(R"("x":96.0)") != std::string::npos; }));
}

// current names layout 3, which does not exist. The three layout commands reject with
// kMissingLayoutText, while get_extra answers an empty string and set_title still succeeds.
TEST_F(PluginTest, CommandsThatNeedAMissingCurrentLayoutReject) {
  WindowLayouts layouts = layouts_of({window_props("window-1")});
  layouts.current = 3;
  start(layouts);
  for (const char* command : {"get_current_layout", "open_current_layout", "show_current_layout"}) {
    auto r = invoke(command);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok) << command;
    EXPECT_EQ(r->value, Json(std::string(kMissingLayoutText)));
  }
  auto extra = invoke("get_extra");
  ASSERT_TRUE(extra && extra->ok);
  EXPECT_EQ(extra->value, Json(""));
  auto title = invoke("set_title", {{"title", "x"}});
  ASSERT_TRUE(title && title->ok);
}

// A new title must reach both the window and the stored props. The saved text must equal the
// default props with exactly title, url and extra changed.
TEST_F(PluginTest, SettersAndGetExtra) {
  start();
  build(window_props("window-1"));
  ASSERT_TRUE(invoke("set_title", {{"title", "自选"}}, "window-1")->ok);
  t->wait_idle();
  EXPECT_EQ(backend().window("window-1")->title, "自选");
  EXPECT_EQ(propses().at("window-1").title, "自选");

  ASSERT_TRUE(invoke("set_url", {{"url", "app://localhost/frame.html#x"}}, "window-1")->ok);
  ASSERT_TRUE(invoke("set_extra", {{"extra", R"({"tabs":[]})"}}, "window-1")->ok);
  WindowProps expected = window_props("window-1");
  expected.title = "自选";
  expected.url = "app://localhost/frame.html#x";
  expected.extra = R"({"tabs":[]})";
  EXPECT_EQ(saved(), *window_layouts_json(layouts_of({expected})));
  EXPECT_EQ(invoke("get_extra", Json::object(), "window-1")->value, Json(R"({"tabs":[]})"));
  // Invoked without naming window-1, get_extra answers an empty string.
  EXPECT_EQ(invoke("get_extra")->value, Json(""));
}

// A failing title call on the window does not fail set_title: the title is still stored and saved.
TEST_F(PluginTest, SetTitleStoresTheTitleWhenTheWindowCannotTakeIt) {
  start();
  build(window_props("window-1"));
  backend().fail_call("window-1", "title");
  ASSERT_TRUE(invoke("set_title", {{"title", "x"}}, "window-1")->ok);
  EXPECT_EQ(propses().at("window-1").title, "x");
  EXPECT_NE(saved().find(R"("title":"x")"), std::string::npos);
}

// clear replaces the saved data with default_window_layouts() but leaves open windows untouched.
TEST_F(PluginTest, ClearKeepsWindowsOpenAndSavesTheDefaults) {
  start();
  build(window_props("window-1"));
  ASSERT_TRUE(invoke("clear")->ok);
  EXPECT_EQ(saved(), *window_layouts_json(default_window_layouts()));
  EXPECT_TRUE(app().get_window("window-1"));
}

// A mailto address is handed to the backend. A file URL is rejected with the Failed to open URL
// text, and a backend failure on an https URL yields the same text.
TEST_F(PluginTest, OpenUrlHandsAllowedAddressesToTheSystem) {
  start();
  auto r = invoke("open_url", {{"url", "mailto:someone@example.com"}});
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(backend().opened_urls(), std::vector<std::string>{"mailto:someone@example.com"});
  r = invoke("open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->value, Json("Failed to open URL: file:///etc/passwd"));
  backend().fail_open_url(true);
  r = invoke("open_url", {{"url", "https://example.com/"}});
  EXPECT_EQ(r->value, Json("Failed to open URL: https://example.com/"));
}

// start() must register the fixture's manager and events as app state, add an empty
// LastFocusedLabel, and add the plugin's init script to the page scripts.
TEST_F(PluginTest, PluginRegistersItsStatesAndPageScript) {
  start();
  EXPECT_EQ(app().state<WindowLayoutsManager>(), manager);
  EXPECT_EQ(app().state<PageLoadedEvents>(), events);
  ASSERT_TRUE(app().state<LastFocusedLabel>());
  EXPECT_FALSE(last_focused_label(app()));
  const auto scripts = backend().user_scripts();
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), window_manager_init_script()), scripts.end());
}

TEST_F(PluginTest, APendingDelayedSaveIsWrittenWhenTheLoopEnds) {
  start(layouts_of({window_props("window-1")}));
  build(window_props("window-1"));
  // Moving the window schedules a delayed save. finish() must still write it out, so the moved
  // position appears in the saved text.
  backend().move("window-1", {321, 123});
  ASSERT_TRUE(t->finish());
  EXPECT_NE(saved().find(R"("x":321.0,"y":123.0)"), std::string::npos);
}

}  // namespace
}  // namespace quillon::plugins::window_manager
