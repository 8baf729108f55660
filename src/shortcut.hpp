#pragma once
// The three system-wide shortcuts: developer tools, previous and next window.
#include <memory>

#include "plugins/window_manager/api.hpp"
#include "quillon/framework/app.hpp"

namespace quillon::shortcut {

// Registers "CmdOrCtrl+Alt+I", "CmdOrCtrl+1" and "CmdOrCtrl+2" in that order;
// a failure is logged and the next one is still registered.
void register_shortcuts(framework::MainApp& app, std::shared_ptr<plugins::window_manager::WindowLayoutsManager> manager);

}  // namespace quillon::shortcut
