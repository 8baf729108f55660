// Page module "global_shortcut": system-wide key combinations whose presses
// reach the page that registered them as an event of its choice. The
// application's own combinations are never given to pages.
#include <algorithm>
#include <cctype>
#include <map>

#include "modules.hpp"

namespace quillon::framework::detail {

namespace {

// Who holds a combination. Used on the main thread only.
struct Holder {
  // True only for entries made by register_app_shortcut; such entries can be neither taken nor
  // unregistered through the page commands.
  bool app = false;
  // The backend is called with this exact text when unregistering, and presses send it as the
  // event payload.
  std::string accelerator;  // as registered
  // The window is found by this label on each press, so a closed window just gets no event.
  std::string label;        // the page's window
  std::string event;
};
struct Shortcuts {
  // Keyed by combination(), so two spellings of one combination hit the same entry and cannot both
  // be held.
  std::map<std::string, Holder> held;  // by combination
};

// The key combination of an accelerator, the same for every spelling:
// "CmdOrCtrl+Shift+k" and "Shift+Ctrl+K" are both "Ctrl+Shift+K".
std::string combination(std::string_view accelerator) {
  // Splits on every '+': "Shift+Ctrl+k" gives Shift, Ctrl, k. A text with no '+' yields one part,
  // so parts is never empty when back() is read.
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const auto plus = accelerator.find('+', start);
    parts.emplace_back(accelerator.substr(start, plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string key = parts.back();
  parts.pop_back();
  // Only a one-character key is uppercased: "k" becomes "K", while a longer name such as "F5" is
  // kept as written.
  if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  for (auto& modifier : parts) {
    // Just these three spellings are turned into Ctrl; every other modifier keeps its exact text.
    if (modifier == "CmdOrCtrl" || modifier == "CommandOrControl" || modifier == "Control") modifier = "Ctrl";
  }
  // Sorting makes the order of modifiers irrelevant, and unique then drops repeats:
  // "Shift+Control+Ctrl+k" gives Ctrl, Shift and key "K", so the result is "Ctrl+Shift+K".
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
  std::string text;
  for (const auto& modifier : parts) text += modifier + "+";
  return text + key;
}

std::string held_text(const Holder& holder, const std::string& shortcut) {
  if (holder.app) return "the shortcut " + shortcut + " is held by the application itself";
  return "the shortcut " + shortcut + " is registered already";
}

void register_page_shortcut(Invoke invoke, AppCore& core) {
  const auto& message = invoke.message;
  auto shortcut = arg_string(message, "shortcut");
  if (!shortcut) return invoke.resolver.reject(shortcut.error());
  auto event = arg_string(message, "event");
  if (!event) return invoke.resolver.reject(event.error());
  if (!valid_event_name(*event)) return invoke.resolver.reject("invalid event name `" + *event + "`");
  auto& held = core.module_state<Shortcuts>().held;
  const std::string key = combination(*shortcut);
  // Checked before asking the backend, so a combination held by the application or any page is
  // refused without a second grab.
  if (const auto it = held.find(key); it != held.end()) return invoke.resolver.reject(held_text(it->second, *shortcut));

  Holder holder{false, *shortcut, invoke.window.label(), *event};
  // The closure keeps only a weak reference to the core and a copy of the holder, so a press after
  // shutdown or after the window closed does nothing.
  auto press = [core = core.weak_from_this(), holder] {
    const auto app = core.lock();
    auto window = app ? app->find_window(holder.label) : std::nullopt;
    if (window) (void)window->emit(holder.event, Json(holder.accelerator));
  };
  if (auto bound = core.backend().register_shortcut(*shortcut, press); !bound) {
    return invoke.resolver.reject("failed to register the shortcut " + *shortcut + ": " + bound.error().message);
  }
  // The entry is stored only after the backend accepted the grab, so a refused registration leaves
  // no trace.
  held.emplace(key, std::move(holder));
  invoke.resolver.resolve(nullptr);
}

Res<void> unregister_held(AppCore& core, const Holder& holder) {
  auto done = core.backend().unregister_shortcut(holder.accelerator);
  if (!done) return quillon::fail(Error{"failed to unregister the shortcut " + holder.accelerator + ": " + done.error().message});
  return {};
}

}  // namespace

Res<void> register_app_shortcut(AppCore& core, const std::string& accelerator, std::function<void()> handler) {
  // Reserved even when the desktop refuses it: a page never gets it.
  core.module_state<Shortcuts>().held[combination(accelerator)] = Holder{true, accelerator, "", ""};
  return core.backend().register_shortcut(accelerator, std::move(handler));
}

namespace {

void unregister_all(Invoke invoke, AppCore& core) {
  auto& held = core.module_state<Shortcuts>().held;
  Res<void> result;
  // Walks the whole map, skipping application entries and removing every page entry, whichever
  // window registered it.
  for (auto it = held.begin(); it != held.end();) {
    if (it->second.app) {
      ++it;
      continue;
    }
    // Each entry is erased even when the backend fails to release it; only the last failure is
    // reported.
    if (auto done = unregister_held(core, it->second); !done) result = std::move(done);
    it = held.erase(it);
  }
  answer(invoke.resolver, result);
}

void unregister(Invoke invoke, AppCore& core) {
  const auto& resolver = invoke.resolver;
  auto shortcut = arg_string(invoke.message, "shortcut");
  if (!shortcut) return resolver.reject(shortcut.error());
  auto& held = core.module_state<Shortcuts>().held;
  const auto it = held.find(combination(*shortcut));
  if (it == held.end()) return resolver.reject("the shortcut " + *shortcut + " is not registered");
  // Application entries are rejected here so a page cannot drop the application's reservation.
  if (it->second.app) return resolver.reject(held_text(it->second, *shortcut));
  auto done = unregister_held(core, it->second);
  // Erased before answering, so the combination counts as free even if the backend reported an
  // error.
  held.erase(it);
  answer(resolver, done);
}

void is_registered(Invoke invoke, AppCore& core) {
  auto shortcut = arg_string(invoke.message, "shortcut");
  if (!shortcut) return invoke.resolver.reject(shortcut.error());
  // True for application-held combinations too, since they are in the same map.
  invoke.resolver.resolve(core.module_state<Shortcuts>().held.contains(combination(*shortcut)));
}

const CommandTable<void(Invoke, AppCore&)> kShortcutCommands = {
    {"register", register_page_shortcut},
    {"unregister_all", unregister_all},
    {"unregister", unregister},
    {"is_registered", is_registered},
};

}  // namespace

void global_shortcut_module(AppCore& core, Invoke& invoke) { kShortcutCommands.dispatch(std::move(invoke), core); }

// Script given to the page: each method sends "plugin:global_shortcut|" plus the command name
// through the invoke function it receives; unregisterAll passes no arguments.
const char* const kGlobalShortcutPageApi = R"JS(function (invoke) {
  function call(command, args) { return invoke("plugin:global_shortcut|" + command, args); }
  return {
    register: function (shortcut, event) { return call("register", { shortcut: shortcut, event: event }); },
    unregister: function (shortcut) { return call("unregister", { shortcut: shortcut }); },
    unregisterAll: function () { return call("unregister_all"); },
    isRegistered: function (shortcut) { return call("is_registered", { shortcut: shortcut }); }
  };
})JS";

}  // namespace quillon::framework::detail
