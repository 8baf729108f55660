#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillon::framework::gtk {

// "CmdOrCtrl+Alt+I" -> "<Ctrl><Alt>I": the accelerator in the form the X11
// hot-key binder parses; none when a part is not understood.
std::optional<std::string> keybinder_accelerator(std::string_view accelerator);

}  // namespace quillon::framework::gtk
