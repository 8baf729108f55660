#pragma once
#include "quillon/framework/invoke.hpp"

namespace quillon::commands {

// The application's own command handler: the six application-level commands.
void handle_main_invoke(framework::Invoke invoke);

}  // namespace quillon::commands
