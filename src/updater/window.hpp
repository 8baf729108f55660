#pragma once
// The update window: opened for a found update, and closing it stops a
// running installation.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "quillon/framework/app.hpp"
#include "updater/records.hpp"
#include "updater/state.hpp"

namespace quillon::updater {

inline constexpr std::string_view kUpdateWindowLabel = "_update";

// Focuses an open update window, else builds, places and shows a new one. The
// window (none when it could not be built) and whether it was created now. On
// the main thread; a task awaits open_update_window_from_task.
std::pair<std::optional<framework::Window>, bool> open_update_window(framework::MainApp& app, const Update& update);
asio::awaitable<void> open_update_window_from_task(framework::App app, Update update);

// Closes the update window and cancels the installation.
void close_update_window(const framework::App& app, UpdaterState& state);

// Aborts the latest download task, forgets every found update and logs it;
// nothing when no installation was ever started.
void cancel_install_task(InstallTask& install_task, UpdateMap& updates);

// The handler that install_update registers on the update window.
void on_update_window_event(const std::shared_ptr<InstallTask>& install_task, const std::shared_ptr<UpdateMap>& updates,
                            const framework::WindowEvent& event);

}  // namespace quillon::updater
