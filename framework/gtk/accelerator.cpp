#include "accelerator.hpp"

#include <array>
#include <utility>

namespace quillon::framework::gtk {

std::optional<std::string> keybinder_accelerator(std::string_view accelerator) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> modifiers = {{
      {"CmdOrCtrl", "<Ctrl>"},
      {"CommandOrControl", "<Ctrl>"},
      {"Ctrl", "<Ctrl>"},
      {"Control", "<Ctrl>"},
      {"Alt", "<Alt>"},
      {"Shift", "<Shift>"},
  }};
  std::string result;
  while (true) {
    const size_t plus = accelerator.find('+');
    const std::string_view part = accelerator.substr(0, plus);
    if (part.empty()) return std::nullopt;
    if (plus == std::string_view::npos) return result + std::string(part);
    bool known = false;
    for (const auto& [name, text] : modifiers) {
      if (part == name) {
        result += text;
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
    accelerator.remove_prefix(plus + 1);
  }
}

}  // namespace quillon::framework::gtk
