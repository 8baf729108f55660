#pragma once
// The small frameless window shown while the saved layout opens behind it.
#include "quillon/framework/app.hpp"

namespace quillon::splash {

// Builds "_splash" (splash.html) hidden, centres it on the primary monitor and
// shows it. Fails only when the window cannot be built or no primary monitor
// is found; the later steps log their failures and go on.
framework::Outcome<void> show_splash_window(framework::MainApp& app);

}  // namespace quillon::splash
