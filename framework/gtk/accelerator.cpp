#include "accelerator.hpp"

#include <array>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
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

namespace {

// The modifiers that the binder adds to its grab of one key of a keysym: those
// that select the keysym's level on that key ("exclam" is Shift on the key of
// "1", "KP_1" NumLock on its key). None when the key has no group.
std::optional<unsigned> level_modifiers(XkbDescPtr xkb, const GdkKeymapKey& key) {
  if (xkb == nullptr) return 0U;
  const auto keycode = static_cast<KeyCode>(key.keycode);
  if (key.keycode < xkb->min_key_code || key.keycode > xkb->max_key_code || XkbKeyNumGroups(xkb, keycode) == 0) {
    return std::nullopt;
  }
  const XkbKeyTypePtr type = XkbKeyKeyType(xkb, keycode, 0);
  for (int k = 0; k < type->map_count; ++k) {
    const XkbKTMapEntryRec& entry = type->map[k];
    if (entry.active && entry.level == key.level) {
      return entry.mods.mask & ~(type->preserve != nullptr ? type->preserve[k].mask : 0U);
    }
  }
  return 0U;
}

}  // namespace

std::optional<std::string> grabbed_combination(std::string_view accelerator) {
  const auto keys = keybinder_accelerator(accelerator);
  if (!keys) return std::nullopt;
  guint key = 0;
  GdkModifierType modifiers{};
  // As the binder parses it: the key in lower case, Primary as Ctrl.
  gtk_accelerator_parse(keys->c_str(), &key, &modifiers);
  if (key == 0) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    // No grab without X11: the parsed name, without the bits that grab nothing.
    const auto real = static_cast<GdkModifierType>(modifiers & ~(GDK_LOCK_MASK | GDK_MOD2_MASK | GDK_RELEASE_MASK));
    const GFreePtr<gchar> name(gtk_accelerator_name(key, real));
    return std::string(name.get());
  }
  // The binder grabs the real modifiers behind the virtual ones (Super and
  // Hyper may both be Mod4), and binds nothing when they stand for none.
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  const GdkModifierType spelled = modifiers;
  gdk_keymap_map_virtual_modifiers(keymap, &modifiers);
  if (modifiers == spelled && (modifiers & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0) {
    return std::nullopt;
  }
  // It grabs every key of the first group that gives the keysym, each with
  // and without each lock modifier; what a grab names is the key and its
  // real modifiers, the X protocol dropping GTK's higher bits (Release) on the
  // way. Two accelerators that grab the same are one combination, whatever
  // lock or release bits they spell.
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const unsigned locks = LockMask | XkbKeysymToModifiers(xdisplay, XK_Num_Lock) |
                         XkbKeysymToModifiers(xdisplay, XK_Scroll_Lock) |
                         XkbKeysymToModifiers(xdisplay, XK_Caps_Lock);
  constexpr unsigned kRealModifiers = 0xff;
  GdkKeymapKey* found = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(keymap, key, &found, &count)) return std::nullopt;
  const GFreePtr<GdkKeymapKey> entries(found);
  const std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> xkb(
      XkbGetMap(xdisplay, XkbAllClientInfoMask, XkbUseCoreKbd), [](XkbDescPtr map) {
        if (map != nullptr) XkbFreeClientMap(map, 0, True);
      });
  std::set<std::pair<guint, unsigned>> grabs;
  for (const GdkKeymapKey& entry : std::span(entries.get(), static_cast<std::size_t>(count))) {
    if (entry.group != 0) continue;
    const auto level = level_modifiers(xkb.get(), entry);
    if (!level) continue;
    grabs.emplace(entry.keycode, (*level | static_cast<unsigned>(modifiers)) & kRealModifiers & ~locks);
  }
  if (grabs.empty()) return std::nullopt;
  std::string text;
  for (const auto& [keycode, mask] : grabs) {
    if (!text.empty()) text += ", ";
    text += "key " + std::to_string(keycode) + " modifiers " + std::to_string(mask);
  }
  return text;
}

}  // namespace quillon::framework::gtk
