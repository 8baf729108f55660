/*
 * Binds three global accelerators to handlers: one opens the developer tools of the last focused
 * managed window, and two move focus through the layout's windows with the shared manager.
 */
#include "shortcut.hpp"

#include <functional>

#include "quillon/support/log.hpp"

namespace quillon::shortcut {
namespace wm = plugins::window_manager;

namespace {

// Does nothing when no window has been focused yet, and a failure to open the tools is ignored.
void on_devtools_shortcut(const framework::App& app) {
  if (auto window = wm::last_focused_window(app)) (void)window->open_devtools();
}

}  // namespace

void register_shortcuts(framework::MainApp& app, std::shared_ptr<wm::WindowLayoutsManager> manager) {
  static const auto logger = quillon::log::target("quillon::shortcut");
  // Each previous or next lambda holds its own copy of the manager pointer, which keeps the
  // manager alive as long as the handler stays registered.
  const std::pair<const char*, std::function<void(framework::MainApp&)>> shortcuts[] = {
      {"CmdOrCtrl+Alt+I", [](framework::MainApp& app) { on_devtools_shortcut(app); }},
      {"CmdOrCtrl+1", [manager](framework::MainApp& app) { wm::focus_previous_window(app, manager); }},
      {"CmdOrCtrl+2", [manager](framework::MainApp& app) { wm::focus_next_window(app, manager); }},
  };
  for (const auto& [accelerator, handler] : shortcuts) {
    if (auto done = app.register_shortcut(accelerator, handler); !done) {
      QLOG_WARN(logger, "Failed to register accelerator: error: {}", done.error().message);
    }
  }
}

}  // namespace quillon::shortcut
