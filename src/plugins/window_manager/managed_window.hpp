#pragma once
// Building managed windows, the created hook and the page script of the plugin.
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "manager.hpp"
#include "quillon/framework/app.hpp"

namespace quillon::plugins::window_manager {

// Builds a frameless window on frame.html from `props` and focuses it when
// visible. On the main thread; a task awaits build_managed_window.
framework::Outcome<void> create_managed_window(framework::MainApp& app, WindowProps props);
asio::awaitable<framework::Outcome<void>> build_managed_window(framework::App app, WindowProps props);

// Shows and focuses `window` and makes it the last focused one, logging each
// failure. On the main thread, where each call answers with its outcome.
void show_and_focus(const framework::App& app, framework::Window window);

// Gives a new managed window its saved geometry and props, and attaches the
// event handler. Labels beginning with "_" are left alone.
void on_window_created(const std::shared_ptr<WindowLayoutsManager>& manager, framework::Window window);

// Defines window.__window_manager__.window_props in the page.
std::string window_props_script(const std::string& props_json);

// The link interceptor and the context menu, run at the start of every page.
const std::string& window_manager_init_script();

}  // namespace quillon::plugins::window_manager
