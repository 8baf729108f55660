// The splash window and the global shortcuts against the in-memory backend.
#include <gtest/gtest.h>

#include <algorithm>

#include "plugins/window_manager/api.hpp"
#include "plugins/window_manager/manager.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/testing/log_capture.hpp"
#include "quillon/testing/harness.hpp"
#include "shortcut.hpp"
#include "splash.hpp"

namespace {

using quillon::framework::Builder;
using quillon::framework::MainApp;
using quillon::framework::Monitor;
using quillon::framework::testing::TestApp;
namespace wm = quillon::plugins::window_manager;

// Runs the splash code on the main thread, where windows are built.
quillon::framework::Outcome<void> show_splash(TestApp& t) {
  return t.run_on_main([](MainApp& main) { return quillon::splash::show_splash_window(main); });
}

TEST(Splash, IsBuiltHiddenThenPlacedOnThePrimaryMonitorAndShown) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::size_t primary;
    double scale;  // of the new window
    std::string position;
  };
  // The position is centred in logical units: the monitor size divided by its scale, minus
  // 320x200, halved. At 1.0, (1920-320)/2 gives 800 and (1080-200)/2 gives 440. At 1.5, 3840/1.5
  // is 2560, and (2560-320)/2 gives 1120, and the y works out the same way to 620. A monitor left
  // of the primary does not shift the result.
  const Case cases[] = {
      {"1920x1080", {{"A", {0, 0}, {1920, 1080}, 1.0}}, 0, 1.0, "800,440"},
      {"3840x2160 at 1.5", {{"A", {0, 0}, {3840, 2160}, 1.5}}, 0, 1.5, "1120,620"},
      {"another monitor left of the primary",
       {{"L", {-1920, 0}, {1920, 1080}, 1.0}, {"A", {0, 0}, {1920, 1080}, 1.0}},
       1,
       1.0,
       "800,440"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.backend().set_monitors(c.monitors, c.primary);
    t.backend().set_default_scale_factor(c.scale);
    ASSERT_TRUE(show_splash(t));
    const auto state = t.backend().window("_splash");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->config.page, "splash.html");
    EXPECT_EQ(state->config.title, "quillon");
    // The config shows the window was built hidden, while state->visible shows the final show call
    // took effect.
    EXPECT_FALSE(state->config.visible);
    EXPECT_FALSE(state->config.decorations);
    EXPECT_FALSE(state->config.resizable);
    ASSERT_TRUE(state->config.inner_size);
    EXPECT_EQ(state->config.inner_size->width, 320);
    EXPECT_EQ(state->config.inner_size->height, 200);
    EXPECT_TRUE(state->visible);

    // Placed and sized before it becomes visible.
    const auto calls = t.backend().calls("_splash");
    // There are exactly four calls, so position and size happen before show.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].op, "position");
    EXPECT_EQ(calls[0].arg, c.position);
    EXPECT_EQ(calls[1].op, "size");
    EXPECT_EQ(calls[1].arg, "320x200");
    EXPECT_EQ(calls[2].op, "shadow");
    EXPECT_EQ(calls[3].op, "show");
  }
}

TEST(Splash, AFailedStepIsLoggedAndTheRestStillRuns) {
  // No native shadow on this platform: that line comes every time.
  const std::string shadow = "Failed to set shadow, error: UnsupportedPlatform";
  struct Case {
    std::string op;
    std::vector<std::string> lines;
  };
  // Lines come in call order, so the shadow line follows a failed position or size and comes
  // before a failed show.
  const Case cases[] = {
      {"position", {"Failed to set position, error: test: position failed", shadow}},
      {"size", {"Failed to set size, error: test: size failed", shadow}},
      {"show", {shadow, "Failed to show, error: test: show failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    quillon::testing::ScopedCapture capture;
    TestApp t;
    t.backend().fail_call("_splash", c.op);
    ASSERT_TRUE(show_splash(t));
    // All four steps are attempted even when one of them fails.
    EXPECT_EQ(t.backend().ops("_splash"), (std::vector<std::string>{"position", "size", "shadow", "show"}));
    std::vector<std::string> lines;
    for (const auto& r : capture->of("quillon::splash")) {
      EXPECT_EQ(r.level, spdlog::level::err);
      lines.push_back(r.message);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(Splash, NoWindowOrNoMonitorIsAnError) {
  {
    TestApp t;
    t.backend().fail_builds(true);
    const auto shown = show_splash(t);
    ASSERT_FALSE(shown);
    // A build failure is returned with the backend's own message.
    EXPECT_EQ(shown.error().message, "test: build failed");
  }
  {
    TestApp t;
    t.backend().set_monitors({}, std::nullopt);
    EXPECT_FALSE(show_splash(t));
    // With no monitor, no position, size, shadow or show call reaches the window.
    EXPECT_TRUE(t.backend().ops("_splash").empty());
  }
}

class ShortcutTest : public ::testing::Test {
 protected:
  // Loads from windows.json in the scratch directory, and throws the debug text if loading fails.
  std::shared_ptr<wm::WindowLayoutsManager> load_manager() {
    auto loaded = wm::load_window_layouts(temp_.path() / "windows.json");
    if (!loaded) throw std::runtime_error(wm::debug_text(loaded.error()));
    return std::move(loaded).value();
  }
  quillon::testing::ScratchDir temp_;
};

TEST_F(ShortcutTest, RegistersTheThreeAccelerators) {
  TestApp t;
  auto manager = load_manager();
  t.run_on_main([&](MainApp& main) { quillon::shortcut::register_shortcuts(main, manager); });
  auto registered = t.backend().shortcuts();
  // Sorted because only the set of accelerators is asserted, not the order they were registered
  // in.
  std::ranges::sort(registered);
  EXPECT_EQ(registered, (std::vector<std::string>{"CmdOrCtrl+1", "CmdOrCtrl+2", "CmdOrCtrl+Alt+I"}));
}

TEST_F(ShortcutTest, EachFailedRegistrationIsOneWarning) {
  quillon::testing::ScopedCapture capture;
  TestApp t;
  t.backend().fail_shortcuts(true);
  auto manager = load_manager();
  t.run_on_main([&](MainApp& main) { quillon::shortcut::register_shortcuts(main, manager); });
  const auto records = capture->of("quillon::shortcut");
  // Each of the three accelerators fails on its own, and none of the failures stops the rest.
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, spdlog::level::warn);
    EXPECT_TRUE(r.message.starts_with("Failed to register accelerator: error: ")) << r.message;
  }
}

TEST_F(ShortcutTest, DevtoolsOpenInTheLastFocusedManagedWindowOnly) {
  auto manager = load_manager();
  // The window manager plugin is registered so that focus changes are tracked.
  TestApp t([manager](Builder& b) { wm::register_window_manager_plugin(b, manager, wm::make_page_loaded_events()); });
  t.run_on_main([&](MainApp& main) { quillon::shortcut::register_shortcuts(main, manager); });
  // The last focused label outlives an app: use one no earlier run has focused.
  static int runs = 0;
  const std::string label = "window-" + std::to_string(1000 + ++runs);
  ASSERT_TRUE(t.build_window({.label = label, .page = "frame.html"}));

  // Nothing of this app has had the focus yet.
  ASSERT_TRUE(t.backend().fire_shortcut("CmdOrCtrl+Alt+I"));
  t.wait_idle();
  EXPECT_EQ(std::ranges::count(t.backend().ops(label), "devtools"), 0);

  t.backend().focus_changed(label, true);
  ASSERT_TRUE(t.backend().fire_shortcut("CmdOrCtrl+Alt+I"));
  t.wait_idle();
  const auto ops = t.backend().ops(label);
  // After one focus event the same shortcut opens devtools exactly once in that window.
  EXPECT_EQ(std::ranges::count(ops, "devtools"), 1);
}

}  // namespace
