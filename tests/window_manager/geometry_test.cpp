/*
 * Tests the window-manager geometry helpers. monitor_logical_rect turns a monitor's physical rect
 * into a logical one by dividing by its scale factor. default_main_window_props derives a main
 * window from a monitor rect. validate_window_position returns true when it replaces an
 * unreachable window's geometry with those defaults, and logs the props before and after.
 * validate_layout_positions applies the same check to each window of a layout.
 */
#include <gtest/gtest.h>

#include "geometry.hpp"
#include "log_capture.hpp"

namespace quillon::plugins::window_manager {
namespace {

using testing::LogCapture;

// The monitor has no name; its position and size are physical units.
framework::Monitor monitor(int x, int y, unsigned width, unsigned height, double scale) {
  return framework::Monitor{std::nullopt, {x, y}, {width, height}, scale};
}

// Every field besides the geometry gets a non-default value, so the adjustment test can show that
// they survive; the height of 123 bounds the vertical checks.
WindowProps props_at(double x, double y, double width = 800) {
  WindowProps p;
  p.url = "https://example.com/";
  p.title = "t";
  p.label = "window-7";
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = 123;
  p.decorations = false;
  p.fullscreen = true;
  p.visible = false;
  p.extra = "tabs";
  return p;
}

// A single 1920x1080 monitor that is also the primary one.
const MonitorRect kPrimary{0, 0, 1920, 1080};
const MonitorSnapshot kOneMonitor{{kPrimary}, kPrimary};

TEST(Geometry, MonitorLogicalRectDividesWithoutRounding) {
  struct Case {
    framework::Monitor monitor;
    MonitorRect expected;
  };
  // Example: 2560x1440 at 1.25 gives 2560/1.25 = 2048 by 1440/1.25 = 1152; the origin is divided
  // too (-1000/1.5); a factor of 0 returns the physical values unchanged.
  const std::vector<Case> cases = {
      {monitor(0, 0, 1920, 1080, 1.0), {0, 0, 1920, 1080}},
      {monitor(0, 0, 2560, 1440, 1.25), {0, 0, 2048, 1152}},
      {monitor(0, 0, 3840, 2160, 1.5), {0, 0, 2560, 1440}},
      {monitor(-1920, -100, 1920, 1080, 1.0), {-1920, -100, 1920, 1080}},
      {monitor(-1000, 0, 1000, 1000, 1.5), {-1000 / 1.5, 0, 1000 / 1.5, 1000 / 1.5}},
      // A factor the platform never reports keeps the geometry finite.
      {monitor(10, 20, 30, 40, 0.0), {10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    const MonitorRect r = monitor_logical_rect(c.monitor);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
}

TEST(Geometry, DefaultMainWindowPropsAreTheFormulasResults) {
  struct Case {
    MonitorRect monitor;
    double x, y, width, height;
  };
  // Example: 1920x1080 gives x 96 and width 1728 (5% and 90% of 1920), y 54 and height 972; the
  // third case's x and y are the exact doubles produced, compared with EXPECT_EQ, so a change in
  // the arithmetic shows.
  const std::vector<Case> cases = {
      {{0, 0, 1920, 1080}, 96.0, 54.0, 1728.0, 972.0},
      {{0, 0, 2560, 1440}, 128.0, 72.0, 2304.0, 1296.0},
      {{0, 0, 2048, 1152}, 102.39999999999998, 57.60000000000002, 1843.2, 1036.8},
  };
  for (const auto& c : cases) {
    const WindowProps p = default_main_window_props(c.monitor);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.url, "frame.html");
    EXPECT_EQ(p.title, "");
    EXPECT_EQ(p.label, "window-1");
    EXPECT_TRUE(p.decorations);
    EXPECT_FALSE(p.fullscreen);
    EXPECT_TRUE(p.visible);
    EXPECT_EQ(p.extra, "");
  }
}

TEST(Geometry, ReachabilityBoundsOfOneMonitor) {
  struct Case {
    double x, y;
    bool accepted;
  };
  // A window 800 wide on a 1920-wide monitor is accepted from x -785, which leaves -785+800 = 15
  // on screen, to 1920-15 = 1905; y runs from -15 to 1080-15 = 1065; half a unit beyond either
  // bound, or NaN, is rejected.
  const std::vector<Case> cases = {
      {-785, 100, true}, {1905, 100, true},   {-785.5, 100, false}, {1905.5, 100, false},       {100, -15, true},
      {100, 1065, true}, {100, -15.5, false}, {100, 1065.5, false}, {std::nan(""), 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    WindowProps p = props_at(c.x, c.y);
    // The function returns true when it adjusted, so an accepted position expects false.
    EXPECT_EQ(validate_window_position(p, kOneMonitor), !c.accepted);
  }
  // A height of 0 or 1e9 is rejected even at an inside position.
  for (double height : {0.0, 1e9}) {
    WindowProps p = props_at(100, 100);
    p.height = height;
    EXPECT_FALSE(validate_window_position(p, kOneMonitor));
  }
}

TEST(Geometry, OtherMonitorsAcceptWindowsAndAdjustmentKeepsNonGeometryFields) {
  // A window lying wholly on the second monitor is accepted; the primary monitor is used only for
  // the defaults.
  const MonitorSnapshot side_by_side{{kPrimary, {1920, 0, 1920, 1080}}, kPrimary};
  WindowProps on_second = props_at(2500, 100);
  EXPECT_FALSE(validate_window_position(on_second, side_by_side));

  const MonitorSnapshot left_of_primary{{kPrimary, {-1920, 0, 1920, 1080}}, kPrimary};
  WindowProps on_left = props_at(-1000, 100);
  EXPECT_FALSE(validate_window_position(on_left, left_of_primary));

  LogCapture log;
  // x 5000 is beyond both monitors, so the window gets the primary's defaults while every other
  // field stays as before.
  WindowProps off = props_at(5000, 100);
  const WindowProps before = off;
  EXPECT_TRUE(validate_window_position(off, side_by_side));
  EXPECT_EQ(off.x, 96.0);
  EXPECT_EQ(off.y, 54.0);
  EXPECT_EQ(off.width, 1728.0);
  EXPECT_EQ(off.height, 972.0);
  WindowProps expected = before;
  expected.x = off.x;
  expected.y = off.y;
  expected.width = off.width;
  expected.height = off.height;
  EXPECT_EQ(off, expected);

  // Two info records: the old props, then the new ones, each in debug_text form.
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, spdlog::level::info);
  EXPECT_EQ(records[0].message, "Met invalid top left point position: old props: " + debug_text(before));
  EXPECT_EQ(records[1].message, "After adjusted: new props: " + debug_text(off));
}

TEST(Geometry, NoMonitorsMakeEveryWindowInvalid) {
  // An empty monitor list adjusts even a window at 100,100, taking the defaults from the
  // snapshot's primary.
  const MonitorSnapshot none{{}, kPrimary};
  WindowProps p = props_at(100, 100);
  EXPECT_TRUE(validate_window_position(p, none));
  EXPECT_EQ(p.x, 96.0);
}

TEST(Geometry, LayoutValidationAdjustsEveryOffscreenWindow) {
  LogCapture log;
  // Window a stays; b is off to the left and c is below, so both are adjusted; two records per
  // adjusted window give four.
  WindowLayout layout{1, "builtin", true, {}};
  layout.propses["a"] = props_at(100, 100);
  layout.propses["b"] = props_at(-5000, 100);
  layout.propses["c"] = props_at(100, 5000);
  EXPECT_TRUE(validate_layout_positions(layout, kOneMonitor));
  EXPECT_EQ(layout.propses["a"].x, 100.0);
  EXPECT_EQ(layout.propses["b"].x, 96.0);
  EXPECT_EQ(layout.propses["c"].y, 54.0);
  EXPECT_EQ(log.records().size(), 4u);

  // The second run finds nothing to adjust and returns false.
  EXPECT_FALSE(validate_layout_positions(layout, kOneMonitor));
}

}  // namespace
}  // namespace quillon::plugins::window_manager
