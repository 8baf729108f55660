/*
 * Orders a layout's windows by the number in their labels, remembers which window last took focus,
 * and turns framework window events into layout updates. LastFocusedLabel lives in the app state
 * under a shared mutex: Focused events write it, while focus cycling and show_layout_again read
 * it. Sizes and positions arrive in physical pixels and are converted to logical ones with the
 * scale factor before they reach the manager.
 */
#include "window_events.hpp"

#include <algorithm>
#include <charconv>

#include "api.hpp"
#include "log.hpp"

namespace quillon::plugins::window_manager {

namespace {

// A signed decimal with an optional leading '+' or '-', digits only.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // from_chars takes a '-' but no '+', so a '+' is stripped and must be followed by a digit: "+7"
  // gives 7, while "+", "+-7", "3a" and out-of-range numbers give nothing.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string logical_size_text(double width, double height) {
  return "LogicalSize { width: " + json::debug_f64(width) + ", height: " + json::debug_f64(height) + " }";
}

template <class T>
T value_or(framework::Outcome<T> result, T fallback) {
  return result ? std::move(result).value() : fallback;
}

enum class Direction { Previous, Next };

// Steps through the sorted labels with wrap-around: with three windows, Previous from index 0
// gives (0+3-1)%3 = 2 and Next from index 2 gives 0. A last-focused window outside the layout is
// just focused again, and the label is recorded even when focusing fails.
void focus_neighbour(const framework::App& app, WindowLayoutsManager& manager, Direction direction) {
  const auto from = last_focused_window(app);
  if (!from) return;
  const auto labels = sorted_layout_labels(manager);
  if (!labels) return;
  std::string target = from->label();
  const auto it = std::find(labels->begin(), labels->end(), target);
  if (it != labels->end()) {
    const auto n = static_cast<std::ptrdiff_t>(labels->size());
    const auto i = it - labels->begin();
    const auto j = direction == Direction::Next ? (i + 1) % n : (i + n - 1) % n;
    target = (*labels)[static_cast<std::size_t>(j)];
  }
  auto window = app.get_window(target);
  if (!window) return;
  if (auto focused = window->set_focus(); !focused) {
    QLOG_ERROR(logger(), "Failed to focus window: error: {}", focused.error().message);
  }
  set_last_focused_label(app, target);
}

}  // namespace

std::optional<std::string> LastFocusedLabel::get() const {
  std::shared_lock lock(mutex_);
  return label_;
}

void LastFocusedLabel::set(std::string label) {
  std::unique_lock lock(mutex_);
  label_ = std::move(label);
}

// Without a registered LastFocusedLabel the getter returns nothing and the setter does nothing.
std::optional<std::string> last_focused_label(const framework::App& app) {
  const auto state = app.state<LastFocusedLabel>();
  return state ? state->get() : std::nullopt;
}

void set_last_focused_label(const framework::App& app, std::string label) {
  if (const auto state = app.state<LastFocusedLabel>()) state->set(std::move(label));
}

std::optional<framework::Window> last_focused_window(const framework::App& app) {
  const auto label = last_focused_label(app);
  if (!label) return std::nullopt;
  return app.get_window(*label);
}

void focus_previous_window(framework::App app, std::shared_ptr<WindowLayoutsManager> manager) {
  focus_neighbour(app, *manager, Direction::Previous);
}

void focus_next_window(framework::App app, std::shared_ptr<WindowLayoutsManager> manager) {
  focus_neighbour(app, *manager, Direction::Next);
}

// The field between the first and second '-' is read as a signed number, defaulting to 1: "main"
// gives 1, "win-12-x" gives 12, and both "win-x" and "win--2" give 1.
std::int64_t window_label_number(std::string_view label) {
  const auto first = label.find('-');
  if (first == std::string_view::npos) return 1;
  std::string_view second = label.substr(first + 1);
  second = second.substr(0, second.find('-'));
  return parse_i64(second).value_or(1);
}

void sort_by_window_label(LabelledProps& pairs) {
  // Stable, so labels with equal numbers keep their incoming order, which from a std::map is
  // ascending: "main" and "win-1" both count as 1 and stay in that order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return window_label_number(a.first) < window_label_number(b.first);
  });
}

std::optional<std::vector<std::string>> sorted_layout_labels(WindowLayoutsManager& manager) {
  LabelledProps pairs;
  const bool found = manager.with_current_layout(
      [&](WindowLayout& layout) { pairs.assign(layout.propses.begin(), layout.propses.end()); });
  if (!found) return std::nullopt;
  sort_by_window_label(pairs);
  std::vector<std::string> labels;
  labels.reserve(pairs.size());
  for (auto& [label, _] : pairs) labels.push_back(std::move(label));
  return labels;
}

void on_managed_window_event(framework::MainWindow& window, const std::shared_ptr<WindowLayoutsManager>& manager,
                             const framework::WindowEvent& event) {
  if (const auto* resized = std::get_if<framework::Resized>(&event)) {
    // A failed scale-factor query falls back to 1.0, leaving the size as given, and a failed
    // fullscreen query falls back to false.
    const double scale = value_or(window.scale_factor(), 1.0);
    const double width = to_logical(resized->size.width, scale);
    const double height = to_logical(resized->size.height, scale);
    QLOG_DEBUG(logger(), "WindowEvent::Resized: {}", logical_size_text(width, height));
    const bool fullscreen = value_or(window.is_fullscreen(), false);
    manager->on_window_resized(window.label(), width, height, fullscreen);
  } else if (const auto* moved = std::get_if<framework::Moved>(&event)) {
    const double scale = value_or(window.scale_factor(), 1.0);
    const double x = to_logical(moved->position.x, scale);
    const double y = to_logical(moved->position.y, scale);
    QLOG_DEBUG(logger(), "WindowEvent::Moved: LogicalPosition {{ x: {}, y: {} }}", json::debug_f64(x),
               json::debug_f64(y));
    manager->on_window_moved(window.label(), x, y);
  } else if (std::holds_alternative<framework::CloseRequested>(event)) {
    manager->remove_window_props(window.label());
  } else if (const auto* focused = std::get_if<framework::Focused>(&event)) {
    QLOG_DEBUG(logger(), "WindowEvent::Focused: {}, {}", window.label(), focused->focused ? "true" : "false");
    // Only gaining focus is recorded; losing it leaves the last label in place, and nothing is
    // recorded when the window has no app.
    if (auto app = window.app(); focused->focused && app) set_last_focused_label(*app, window.label());
  } else if (const auto* changed = std::get_if<framework::ScaleFactorChanged>(&event)) {
    // Uses the event's new scale factor rather than querying the window, and resizes the window to
    // that logical size instead of telling the manager.
    const double width = to_logical(changed->new_inner_size.width, changed->scale_factor);
    const double height = to_logical(changed->new_inner_size.height, changed->scale_factor);
    QLOG_DEBUG(logger(), "WindowEvent::ScaleFactorChanged: scale_factor: {}, size: {}",
               json::debug_f64(changed->scale_factor), logical_size_text(width, height));
    if (auto sized = window.set_size({width, height}); !sized) {
      QLOG_ERROR(logger(), "Failed to set size after a scale factor change, error: {}", sized.error().message);
    }
  }
}

}  // namespace quillon::plugins::window_manager
