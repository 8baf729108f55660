#pragma once
// Monitor rectangles, the reachability check of saved windows, the default
// main window and the geometry of a window opened from another one.
#include <cstdint>
#include <optional>
#include <vector>

#include "api.hpp"
#include "quillon/framework/window.hpp"
#include "records.hpp"

namespace quillon::plugins::window_manager {

struct MonitorSnapshot {
  std::vector<MonitorRect> available;
  std::optional<MonitorRect> primary;
};

// Physical pixels over a scale factor; a factor that is not a positive normal
// number counts as 1 so geometry stays finite.
double to_logical(double physical, double scale_factor);

// On the main thread (a task awaits it through Window::on_main).
framework::Outcome<MonitorSnapshot> snapshot_monitors(const framework::MainWindow& window);

bool validate_window_position(WindowProps& props, const MonitorSnapshot& snapshot);
bool validate_layout_positions(WindowLayout& layout, const MonitorSnapshot& snapshot);
WindowProps default_main_window_props(const MonitorRect& primary);

// Fills what `given` leaves unset from the calling window's geometry. A label
// not given is "window-" + `now_ms`. On the main thread.
framework::Outcome<WindowProps> derive_window_props(const framework::MainWindow& window,
                                                    const OptionalWindowProps& given, std::int64_t now_ms);

}  // namespace quillon::plugins::window_manager
