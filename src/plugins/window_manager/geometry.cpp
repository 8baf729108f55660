/*
 * Converts monitor and window geometry from physical to logical pixels and keeps saved windows
 * reachable. snapshot_monitors reads each monitor and the primary one into logical rectangles.
 * validate_window_position checks a window's top-left point against each of those rectangles; when
 * none accepts it, the window gets the geometry of default_main_window_props for the primary
 * monitor. derive_window_props builds props for a window opened from another one, taking each
 * unset field from the calling window's geometry.
 */
#include "geometry.hpp"

#include <cmath>
#include <string>

#include "log.hpp"

namespace quillon::plugins::window_manager {

namespace {

// A window's top-left region must lie on the monitor: at least this many
// logical pixels of it, horizontally and vertically.
constexpr double kReachable = 15.0;

// Worked example: a monitor at x 0, 1920 wide and 1080 high, with a window 800 wide, accepts x
// from -785 to 1905 and y from -15 to 1065. Most of the window may hang off the left edge, but its
// last 15 pixels stay on screen.
bool accepts(const MonitorRect& m, double x, double y, double width) {
  return x >= (m.x - width) + kReachable && x <= (m.x + m.width) - kReachable && y >= m.y - kReachable &&
         y <= (m.y + m.height) - kReachable;
}

}  // namespace

double to_logical(double physical, double scale_factor) {
  // std::isnormal rejects zero, subnormals, infinities and NaN, and the sign check rejects
  // negative factors. Example: 2880 at factor 2 gives 1440, and at factor 0 it stays 2880.
  const bool usable = std::isnormal(scale_factor) && scale_factor > 0;
  return physical / (usable ? scale_factor : 1.0);
}

MonitorRect monitor_logical_rect(const framework::Monitor& monitor) {
  const double s = monitor.scale_factor;
  return MonitorRect{
      .x = to_logical(static_cast<double>(monitor.position.x), s),
      .y = to_logical(static_cast<double>(monitor.position.y), s),
      .width = to_logical(static_cast<double>(monitor.size.width), s),
      .height = to_logical(static_cast<double>(monitor.size.height), s),
  };
}

framework::Outcome<MonitorSnapshot> snapshot_monitors(const framework::MainWindow& window) {
  auto monitors = window.available_monitors();
  // If either query fails, the whole snapshot fails; no partial list is returned.
  if (!monitors) return fail(std::move(monitors).error());
  auto primary = window.primary_monitor();
  if (!primary) return fail(std::move(primary).error());
  MonitorSnapshot snapshot;
  for (const auto& monitor : *monitors) snapshot.available.push_back(monitor_logical_rect(monitor));
  // The primary query can succeed without naming a monitor, which leaves primary empty.
  if (*primary) snapshot.primary = monitor_logical_rect(**primary);
  return snapshot;
}

WindowProps default_main_window_props(const MonitorRect& m) {
  WindowProps props;
  // Example: a 1920 by 1080 rectangle at the origin gives 1728 by 972 at (96, 54); the empty
  // rectangle gives zero size at (0, 0).
  props.width = m.width * 0.9;
  props.height = m.height * 0.9;
  props.x = (m.x + m.width) * 0.5 - 0.5 * props.width;
  props.y = (m.y + m.height) * 0.5 - 0.5 * props.height;
  props.url = "frame.html";
  props.label = "window-1";
  props.decorations = true;
  props.fullscreen = false;
  props.visible = true;
  return props;
}

bool validate_window_position(WindowProps& props, const MonitorSnapshot& snapshot) {
  for (const auto& monitor : snapshot.available) {
    // Returns false, leaving props untouched, as soon as any monitor accepts the point. With no
    // monitors listed, every window is moved.
    if (accepts(monitor, props.x, props.y, props.width)) return false;
  }
  QLOG_INFO(logger(), "Met invalid top left point position: old props: {}", debug_text(props));
  // The framework names a primary monitor whenever one is attached; with none
  // at all the window gets the empty rectangle and its minimum size.
  const MonitorRect target = snapshot.primary.value_or(MonitorRect{});
  const WindowProps defaults = default_main_window_props(target);
  // Only the geometry is replaced; the label, url, title and flags stay as given.
  props.x = defaults.x;
  props.y = defaults.y;
  props.width = defaults.width;
  props.height = defaults.height;
  QLOG_INFO(logger(), "After adjusted: new props: {}", debug_text(props));
  return true;
}

bool validate_layout_positions(WindowLayout& layout, const MonitorSnapshot& snapshot) {
  bool adjusted = false;
  // The call comes before || so that every window is checked; written the other way round,
  // evaluation would stop after the first adjustment.
  for (auto& [label, props] : layout.propses) adjusted = validate_window_position(props, snapshot) || adjusted;
  return adjusted;
}

framework::Outcome<WindowProps> derive_window_props(const framework::MainWindow& window,
                                                    const OptionalWindowProps& given, std::int64_t now_ms) {
  auto scale = window.scale_factor();
  if (!scale) return fail(std::move(scale).error());
  auto position = window.outer_position();
  if (!position) return fail(std::move(position).error());
  auto size = window.outer_size();
  if (!size) return fail(std::move(size).error());
  const double s = *scale;

  WindowProps props;
  // Example: a caller at physical (200, 100) with factor 2 sits at logical (100, 50), so the new
  // window opens at (125, 100).
  props.x = given.x.value_or(to_logical(position->x, s) + 25.0);
  props.y = given.y.value_or(to_logical(position->y, s) + 50.0);
  props.width = given.width.value_or(to_logical(size->width, s));
  props.height = given.height.value_or(to_logical(size->height, s) - 30.0);
  props.url = given.url.value_or("frame.html");
  props.title = given.title.value_or("");
  props.label = given.label.value_or("window-" + std::to_string(now_ms));
  props.decorations = given.decorations.value_or(true);
  props.fullscreen = given.fullscreen.value_or(false);
  props.visible = given.visible.value_or(true);
  props.extra = given.extra.value_or("");
  return props;
}

}  // namespace quillon::plugins::window_manager
