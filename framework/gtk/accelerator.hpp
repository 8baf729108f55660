#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillon::framework::gtk {

// "CmdOrCtrl+Alt+I" -> "<Ctrl><Alt>I": the accelerator in the form the X11
// hot-key binder parses; none when a part is not understood.
std::optional<std::string> keybinder_accelerator(std::string_view accelerator);

// The X keys and real modifiers that the binder grabs for an accelerator,
// lock modifiers (Caps, Num and Scroll Lock) and the release flag left out,
// as one text: every spelling of a combination ("CmdOrCtrl+1", "<Ctrl>1",
// "<Primary>1", "Ctrl+<Mod2>1", "Ctrl+<Release>1") gives the same. None when
// it names no key of the keyboard.
std::optional<std::string> grabbed_combination(std::string_view accelerator);

}  // namespace quillon::framework::gtk
