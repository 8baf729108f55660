#include "accelerator.hpp"

#include <array>
#include <utility>

#include <gtk/gtk.h>

#include "glib_ptr.hpp"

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

std::optional<std::string> grabbed_combination(std::string_view accelerator) {
  const auto keys = keybinder_accelerator(accelerator);
  if (!keys) return std::nullopt;
  guint key = 0;
  GdkModifierType modifiers{};
  // As the binder parses it: the key in lower case, Primary as Ctrl.
  gtk_accelerator_parse(keys->c_str(), &key, &modifiers);
  if (key == 0) return std::nullopt;
  // The binder grabs the real modifiers behind the virtual ones (Super and
  // Hyper may both be Mod4); one that stands for none is kept as it is.
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    for (const auto virtual_modifier : {GDK_SUPER_MASK, GDK_HYPER_MASK, GDK_META_MASK}) {
      if ((modifiers & virtual_modifier) == 0) continue;
      auto real = virtual_modifier;
      gdk_keymap_map_virtual_modifiers(keymap, &real);
      real = static_cast<GdkModifierType>(real & ~virtual_modifier);
      if (real != 0) modifiers = static_cast<GdkModifierType>((modifiers & ~virtual_modifier) | real);
    }
  }
  const GFreePtr<gchar> name(gtk_accelerator_name(key, modifiers));
  return std::string(name.get());
}

}  // namespace quillon::framework::gtk
