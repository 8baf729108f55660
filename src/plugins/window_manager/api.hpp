#pragma once
// What the rest of the shell uses of the window layout manager.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quillon/framework/app.hpp"
#include "quillon/framework/types.hpp"
#include "quillon/support/result.hpp"

namespace quillon::plugins::window_manager {

class WindowLayoutsManager;
class PageLoadedEvents;
struct WindowLayoutsError;

// The debug form of the error (it has no display text).
std::string debug_text(const WindowLayoutsError& error);

// Opens (creating it empty when missing) and reads windows.json.
Result<std::shared_ptr<WindowLayoutsManager>, WindowLayoutsError> load_window_layouts(const std::filesystem::path& path);
std::shared_ptr<PageLoadedEvents> make_page_loaded_events();

void register_window_manager_plugin(framework::Builder& builder, std::shared_ptr<WindowLayoutsManager> manager,
                                    std::shared_ptr<PageLoadedEvents> events);

// Focus cycling and the last focused window (global shortcuts).
std::optional<framework::Window> last_focused_window(const framework::App& app);
void focus_previous_window(framework::App app, std::shared_ptr<WindowLayoutsManager> manager);
void focus_next_window(framework::App app, std::shared_ptr<WindowLayoutsManager> manager);

// Shows and focuses the current layout's windows again, in label order with
// the last focused one last, so that it ends in front. On the main thread.
// False, leaving every window alone, before start-up has shown the layout
// (no window of it has had the focus yet) and when the layout is missing.
bool show_layout_again(const framework::App& app, WindowLayoutsManager& manager);

// A monitor's rectangle in logical pixels.
struct MonitorRect {
  double x = 0, y = 0, width = 0, height = 0;
};
MonitorRect monitor_logical_rect(const framework::Monitor& monitor);

}  // namespace quillon::plugins::window_manager
