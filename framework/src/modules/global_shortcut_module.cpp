// Page module "global_shortcut": system-wide key combinations whose presses
// reach the page that registered them as an event of its choice. The
// application's own combinations are never given to pages.
#include <map>

#include "modules.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework::detail {

namespace {

// Who holds a combination. Used on the main thread only.
struct Holder {
  bool app = false;
  std::string accelerator;  // as registered
  std::string label;        // the page's window
  std::string event;
};
struct Shortcuts {
  // By the combination the backend grabs, so that no spelling of a held
  // combination reaches its holder's grab.
  std::map<std::string, Holder> held;
};

std::string held_text(const Holder& holder, const std::string& shortcut) {
  if (holder.app) return "the shortcut " + shortcut + " is held by the application itself";
  return "the shortcut " + shortcut + " is registered already";
}

Result<void> register_page_shortcut(const Invoke& invoke, AppCore& core) {
  const Args args(invoke.message);
  auto shortcut = args.get<std::string>("shortcut");
  if (!shortcut) return quillon::fail(shortcut.error());
  auto event = args.get<std::string>("event");
  if (!event) return quillon::fail(event.error());
  if (!valid_event_name(*event)) return quillon::fail("invalid event name `" + *event + "`");
  const std::string failed = "failed to register the shortcut " + *shortcut + ": ";
  auto key = core.backend().shortcut_combination(*shortcut);
  if (!key) return quillon::fail(failed + key.error().message);
  auto& held = core.module_state<Shortcuts>().held;
  if (const auto it = held.find(*key); it != held.end()) {
    return quillon::fail(held_text(it->second, *shortcut));
  }

  Holder holder{false, *shortcut, invoke.window.label(), *event};
  auto press = [core = core.weak_from_this(), holder] {
    const auto app = core.lock();
    auto window = app ? app->find_window(holder.label) : std::nullopt;
    if (window) (void)window->emit(holder.event, Json(holder.accelerator));
  };
  if (auto bound = core.backend().register_shortcut(*shortcut, press); !bound) {
    return quillon::fail(failed + bound.error().message);
  }
  held.emplace(std::move(*key), std::move(holder));
  return {};
}

Outcome<void> unregister_held(AppCore& core, const Holder& holder) {
  auto done = core.backend().unregister_shortcut(holder.accelerator);
  if (!done) return quillon::fail(Error{"failed to unregister the shortcut " + holder.accelerator + ": " + done.error().message});
  return {};
}

// Ends every shortcut that the page of window `label` holds; the last
// failure, if any.
Outcome<void> release_window(AppCore& core, const std::string& label) {
  auto& held = core.module_state<Shortcuts>().held;
  Outcome<void> result;
  for (auto it = held.begin(); it != held.end();) {
    const Holder& holder = it->second;
    if (holder.app || holder.label != label) {
      ++it;
      continue;
    }
    if (auto done = unregister_held(core, holder); !done) result = std::move(done);
    it = held.erase(it);
  }
  return result;
}

Outcome<void> unregister_all(const Invoke& invoke, AppCore& core) {
  return release_window(core, invoke.window.label());
}

Result<void> unregister(const Invoke& invoke, AppCore& core) {
  auto shortcut = Args(invoke.message).get<std::string>("shortcut");
  if (!shortcut) return quillon::fail(shortcut.error());
  auto& held = core.module_state<Shortcuts>().held;
  const auto key = core.backend().shortcut_combination(*shortcut);
  const auto it = key ? held.find(*key) : held.end();
  if (it == held.end()) return quillon::fail("the shortcut " + *shortcut + " is not registered");
  if (it->second.app) return quillon::fail(held_text(it->second, *shortcut));
  // A page only ends what it registered itself.
  if (it->second.label != invoke.window.label()) {
    return quillon::fail("the shortcut " + *shortcut + " is held by another window");
  }
  auto done = unregister_held(core, it->second);
  held.erase(it);
  if (!done) return quillon::fail(std::move(done).error().message);
  return {};
}

Result<bool> is_registered(const Invoke& invoke, AppCore& core) {
  auto shortcut = Args(invoke.message).get<std::string>("shortcut");
  if (!shortcut) return quillon::fail(shortcut.error());
  const auto key = core.backend().shortcut_combination(*shortcut);
  return key && core.module_state<Shortcuts>().held.contains(*key);
}

const Commands<AppCore&> kShortcutCommands = {
    {"register", on_main(register_page_shortcut)},
    {"unregister_all", on_main(unregister_all)},
    {"unregister", on_main(unregister)},
    {"is_registered", on_main(is_registered)},
};

}  // namespace

Outcome<void> register_app_shortcut(AppCore& core, const std::string& accelerator, std::function<void()> handler) {
  auto key = core.backend().shortcut_combination(accelerator);
  if (!key) return quillon::fail(std::move(key).error());
  // Reserved even when the desktop refuses it: a page never gets it.
  core.module_state<Shortcuts>().held[std::move(*key)] = Holder{true, accelerator, "", ""};
  return core.backend().register_shortcut(accelerator, std::move(handler));
}

void release_page_shortcuts(AppCore& core, const std::string& label) {
  if (auto released = release_window(core, label); !released) {
    QLOG_WARN(log::target(kLogTarget), "Window `{}`: {}", label, released.error().message);
  }
}

void global_shortcut_module(AppCore& core, Invoke& invoke) { kShortcutCommands.dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
