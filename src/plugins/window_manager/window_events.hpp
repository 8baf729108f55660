#pragma once
// Window events of managed windows (moves and resizes saved into the layout,
// closes forgotten, focus remembered), the last focused window, focus cycling
// and the order of window labels.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manager.hpp"
#include "quillon/framework/app.hpp"
#include "quillon/framework/window.hpp"

namespace quillon::plugins::window_manager {

// The label of the last focused managed window; never cleared. The plugin
// registers it as the app's managed state. Its lock may be taken while the
// layouts lock is held, never the reverse.
class LastFocusedLabel {
 public:
  std::optional<std::string> get() const;
  void set(std::string label);

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> label_;
};

// The app's last focused label; none before the plugin is initialised.
std::optional<std::string> last_focused_label(const framework::App& app);
void set_last_focused_label(const framework::App& app, std::string label);

// Sort key of a label: the second "-"-separated piece as a signed number, else 1.
std::int64_t window_label_number(std::string_view label);
using LabelledProps = std::vector<std::pair<std::string, WindowProps>>;
// Stable, ascending by window_label_number.
void sort_by_window_label(LabelledProps& pairs);
// The current layout's labels in label order; none when the layout is missing.
std::optional<std::vector<std::string>> sorted_layout_labels(WindowLayoutsManager& manager);

// The handler attached to every managed window (main thread).
void on_managed_window_event(framework::MainWindow& window, const std::shared_ptr<WindowLayoutsManager>& manager,
                             const framework::WindowEvent& event);

}  // namespace quillon::plugins::window_manager
