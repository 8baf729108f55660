/*
 * Opens, places and closes the update window, and links its closing to cancelling an installation.
 * open_update_window must run on the main thread; tasks reach it through on_main and await only
 * whether that hop succeeded. Cancelling aborts the stored install task under its mutex and clears
 * every found update, so a later lookup by version finds nothing.
 */
#include "updater/window.hpp"

#include "plugins/window_manager/api.hpp"
#include "quillon/support/log.hpp"

namespace quillon::updater {

namespace {

constexpr double kWindowSize = 500;

void log_failure(const framework::Outcome<void>& result, const char* what) {
  if (!result) QLOG_ERROR(log::target(kLogTarget), "Failed to {}, error: {}", what, result.error().message);
}

}  // namespace

std::pair<std::optional<framework::Window>, bool> open_update_window(framework::MainApp& app, const Update& update) {
  // An open window is only focused, even if it was opened for another version: its page keeps the
  // version query it was built with.
  if (auto window = app.get_window(kUpdateWindowLabel)) {
    log_failure(window->set_focus(), "focus");
    return {std::move(window), false};
  }
  framework::WindowConfig config;
  config.label = std::string(kUpdateWindowLabel);
  config.page = "update.html?version=" + update.version;
  config.title = "更新";
  config.inner_size = framework::LogicalSize{kWindowSize, kWindowSize};
  config.decorations = true;
  config.resizable = false;
  // Built hidden, so that it is moved and resized before it is first shown.
  config.visible = false;
  auto built = app.build_window(config);
  if (!built) {
    QLOG_ERROR(log::target(kLogTarget), "Failed to create the update window, error: {}", built.error().message);
    return {std::nullopt, false};
  }
  framework::MainWindow window = app.view(std::move(built).value());
  const auto monitor = window.primary_monitor();
  // Both the call and its optional must hold a monitor; otherwise the window keeps the position it
  // was built with.
  if (monitor && *monitor) {
    const auto rect = plugins::window_manager::monitor_logical_rect(**monitor);
    // Half of (left + width), as the splash and the default window are placed.
    const framework::LogicalPosition position{(rect.x + rect.width) / 2 - kWindowSize / 2,
                                              (rect.y + rect.height) / 2 - kWindowSize / 2};
    // On a monitor at (0,0) of 1920x1080 logical units this gives (710, 290).
    log_failure(window.set_position(position), "set position");
  }
  log_failure(window.set_size({kWindowSize, kWindowSize}), "set size");
  log_failure(window.show(), "show");
  return {std::move(window), true};
}

asio::awaitable<void> open_update_window_from_task(framework::App app, Update update) {
  // GCC 12: see gcc12_coroutines.hpp (made before the co_await, with a copy
  // of the parameter).
  auto open = app.on_main<void>([update](framework::MainApp& main) -> framework::Outcome<void> {
    open_update_window(main, update);  // its failures are logged there
    return {};
  });
  // Only the hop's own failure is logged here; failures inside open_update_window were already
  // logged on the main thread.
  auto opened = co_await std::move(open);
  if (!opened) QLOG_ERROR(log::target(kLogTarget), "Failed to open the update window, error: {}", opened.error().message);
}

void cancel_install_task(InstallTask& install_task, UpdateMap& updates) {
  std::lock_guard lock(install_task.mutex);
  // Without a task no installation was started, and the found updates are kept.
  if (!install_task.task) return;
  install_task.task->abort();
  updates.clear();
  QLOG_INFO(log::target(kLogTarget), "The installation process has cancelled.");
}

void close_update_window(const framework::App& app, UpdaterState& state) {
  if (auto window = app.get_window(kUpdateWindowLabel)) log_failure(window->close(), "close");
  cancel_install_task(*state.install_task, *state.updates);
}

void on_update_window_event(const std::shared_ptr<InstallTask>& install_task, const std::shared_ptr<UpdateMap>& updates,
                            const framework::WindowEvent& event) {
  if (std::holds_alternative<framework::CloseRequested>(event) || std::holds_alternative<framework::Destroyed>(event)) {
    cancel_install_task(*install_task, *updates);
  }
}

}  // namespace quillon::updater
