#pragma once
#include <functional>

#include "quillon/framework/invoke.hpp"
#include "updater/state.hpp"

namespace quillon::commands {

// The application's own command handler: the six application-level commands.
// The first updater command registers the app's updater state, made from
// `settings`.
std::function<void(framework::Invoke)> main_invoke_handler(updater::UpdaterSettings settings);

}  // namespace quillon::commands
