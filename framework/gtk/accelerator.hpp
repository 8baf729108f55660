#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillon::framework::gtk {

// "CmdOrCtrl+Alt+I" -> "<Ctrl><Alt>I": the accelerator in the form the X11
// hot-key binder parses; none when a part is not understood.
std::optional<std::string> keybinder_accelerator(std::string_view accelerator);

// The key and the real modifiers that the binder grabs for an accelerator,
// as one text: every spelling of a combination ("CmdOrCtrl+1", "<Ctrl>1",
// "<Primary>1") gives the same. None when it names no key.
std::optional<std::string> grabbed_combination(std::string_view accelerator);

}  // namespace quillon::framework::gtk
