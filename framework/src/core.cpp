/*
 * Implements AppCore, the owner of a running application. The constructor compiles the shell-open
 * pattern, and Builder then adds plugins, the relay script and the setup hook. run() collects the
 * page scripts, initializes the backend, the plugins and the setup hook in that order, blocks in
 * the backend loop, and runs the exit hooks once the loop returns. While the loop runs, the
 * backend's events arrive through the on_* methods. These read and change the window table and
 * call plugin hooks and handlers through guarded, so an exception stops at that point. Events and
 * answers reach pages as script text built by dispatch_script and answer_text, while managed
 * states and exit hooks share one mutex.
 */
#include "core.hpp"

#include "modules/modules.hpp"

namespace quillon::framework {

using detail::logger;

namespace {

// Hooks and handlers run on the main thread, under the event loop of a C
// toolkit: an exception must not travel further.
template <class F>
void guarded(const char* what, F&& fn) {
  // Only std::exception is caught; any other thrown type still propagates.
  try {
    fn();
  } catch (const std::exception& e) {
    QLOG_ERROR(logger(), "{} threw: {}", what, e.what());
  }
}

}  // namespace

// programs_ is declared after config_, so it is built from the already-moved config.
AppCore::AppCore(AppConfig config) : config_(std::move(config)), programs_(config_) {
  // An empty pattern would match everything; it allows nothing instead.
  if (!config_.shell_open_pattern.empty()) {
    if (auto pattern = detail::Pattern::compile(config_.shell_open_pattern)) {
      open_pattern_ = std::move(*pattern);
    } else {
      // With no compiled pattern, open_pattern_ stays empty and open_url refuses every URL.
      QLOG_ERROR(logger(), "The shell-open pattern does not compile: {}", pattern.error());
    }
  }
}

void AppCore::add_plugin(std::unique_ptr<NativePlugin> plugin) {
  // The reference is taken before the unique_ptr moves into the map. The object keeps its address,
  // so the route's reference stays valid while the map holds it.
  NativePlugin& routed = *plugin;
  std::string name = plugin->name();
  // When the name is taken, the plugin is not stored and is destroyed on return; the router keeps
  // the clash for run().
  if (!router_.add_route(name, [&routed](Invoke& invoke) { routed.extend_api(std::move(invoke)); })) return;
  plugins.emplace(std::move(name), std::move(plugin));
}

Outcome<int> AppCore::run(std::shared_ptr<AppBackend> backend) {
  if (const auto& clash = router_.build_error()) return quillon::fail(*clash);
  backend_ = backend;

  // Script order is the page API, then the relay script, then each plugin's script in name order,
  // because plugins is a std::map.
  std::vector<std::string> scripts{detail::kPageApiScript};
  if (!relay_script.empty()) scripts.push_back(relay_script);
  for (const auto& [name, plugin] : plugins) {
    if (auto script = plugin->initialization_script()) scripts.push_back(std::move(*script));
  }
  if (auto ready = backend->init(config_, std::move(scripts), this); !ready) return quillon::fail(ready.error());

  MainApp app = main_app();
  for (const auto& [name, plugin] : plugins) {
    // Plugins are initialized in name order with an empty Json. The first failure ends run()
    // before the loop, and later plugins are left uninitialized.
    if (auto ok = plugin->initialize(app, Json()); !ok) return quillon::fail(ok.error());
  }
  if (setup_hook) {
    if (auto ok = setup_hook(app); !ok) return quillon::fail(ok.error());
  }
  const int code = backend->run();
  // Exit hooks run whatever code the loop returned with.
  run_exit_hooks();
  return code;
}

// ---- window table

std::optional<Window> AppCore::find_window(std::string_view label) const {
  auto backend = table_.find(label);
  if (!backend) return std::nullopt;
  return Window(std::move(backend), handle());
}

std::vector<Window> AppCore::windows() const {
  std::vector<Window> result;
  for (auto& backend : table_.all()) result.emplace_back(std::move(backend), handle());
  return result;
}

void AppCore::fire_once_listeners(const std::string& label, const std::string& event,
                                  const std::optional<std::string>& payload) {
  for (const auto& listener : table_.take_once_listeners(label, event)) {
    guarded("An event listener", [&] { listener(payload); });
  }
}

Outcome<Window> AppCore::build_window_here(const WindowConfig& config) {
  // A duplicate label is refused before the backend builds anything.
  if (table_.find(config.label)) {
    return quillon::fail(Error{"a window with label `" + config.label + "` already exists"});
  }
  auto built = backend_->build_window(config);
  if (!built) return quillon::fail(std::move(built).error());
  // The window enters the table before the created hooks run, so a hook can look it up by its
  // label.
  table_.add(config.label, *built);
  Window window(std::move(*built), handle());
  for (const auto& entry : plugins) {
    const auto& plugin = entry.second;
    guarded("A window-created hook", [&] { plugin->created(window); });
  }
  return window;
}

Outcome<void> AppCore::emit_here(const std::vector<Window>& targets, std::string_view event,
                                 const std::string& payload) {
  // The script is built once and used for every target.
  const std::string script = detail::dispatch_script(event, &payload);
  Outcome<void> result;
  for (Window window : targets) {
    fire_once_listeners(window.label(), std::string(event), payload);
    // Sending goes on after a failure; the error returned is that of the last window that failed.
    if (auto done = window.backend().eval(script); !done) result = std::move(done);
  }
  return result;
}

Outcome<void> AppCore::answer_here(WindowBackend& backend, CallbackId id, const Json& value) {
  // take_call removes the pending reply, so each call id is answered through a reply at most once.
  const auto reply = table_.take_call(backend, id);
  // When there is no reply, or the reply cannot be sent, the answer is evaluated as a callback
  // script instead.
  if (reply && backend.answer(*reply, detail::answer_text(id, value))) return {};
  // No reply waits for it (the page has gone since): the callback script says so in the page.
  return backend.eval(format_callback(id, value));
}

std::string detail::answer_text(CallbackId id, const Json& value) {
  // For example, id 7 with the value {"ok":true} gives the text [7,{"ok":true}].
  return "[" + std::to_string(id) + "," + json::dump_for_script(value) + "]";
}

std::string detail::dispatch_script(std::string_view event, const std::string* payload) {
  // For example, event "ready" without a payload gives
  // window.__shell__&&window.__shell__.__dispatch("ready",undefined); the && guard makes a page
  // without __shell__ evaluate to false and nothing more.
  return "window.__shell__&&window.__shell__.__dispatch(" + json::dump_for_script(Json(event)) + "," +
         (payload ? *payload : std::string("undefined")) + ")";
}

// ---- events from the backend

void AppCore::on_window_event(const std::string& label, const WindowEvent& event) {
  const auto handlers = table_.handlers(label);
  auto window = find_window(label);
  // For an unknown label, or one without handlers, nothing happens; even a Destroyed event then
  // leaves the table as it is.
  if (!handlers || !window) return;
  MainWindow view(std::move(*window));
  for (const auto& handler : *handlers) {
    guarded("A window-event handler", [&] { handler(view, event); });
  }
  // Only Destroyed goes further, after every handler has seen it.
  if (!std::holds_alternative<Destroyed>(event)) return;
  detail::release_page_shortcuts(*this, label);
  // Desktop convention: the application ends with its last window.
  if (table_.remove(label)) backend_->quit(0);
}

// As at the close of the last window: run() then runs the exit hooks.
void AppCore::on_end_requested(const std::string& cause) {
  QLOG_INFO(logger(), "Received {}, ending the application", cause);
  // This quits the way closing the last window does, so run() returns 0 after the hooks.
  backend_->quit(0);
}

void AppCore::on_page_load(const std::string& label, const std::string& url) {
  const auto window = find_window(label);
  if (!window) return;
  const PageLoadPayload payload{url};
  for (const auto& entry : plugins) {
    const auto& plugin = entry.second;
    guarded("A page-load hook", [&] { plugin->on_page_load(*window, payload); });
  }
}

void AppCore::on_document_committed(const std::string& label) {
  // A new document means the old page is gone, so its pending calls are ended and its shortcuts
  // released.
  table_.end_calls(label);
  detail::release_page_shortcuts(*this, label);
}

void AppCore::on_external_navigation(const std::string& label, const std::string& url) {
  // Navigation that leaves the app goes through the same scope checks as shell open; a refusal is
  // only logged.
  if (auto opened = open_url(url); !opened) {
    QLOG_WARN(logger(), "Did not open `{}` of window `{}`: {}", url, label, opened.error().message);
  }
}

// ---- services

Outcome<void> AppCore::open_url(const std::string& url) {
  // The pattern is compiled once for every call; if it fails to compile, every URL is refused.
  static const auto controls = detail::Pattern::compile(R"(\p{Cc})");
  if (!controls || controls->search(url)) return quillon::fail(Error{"the URL contains control characters"});
  if (!open_pattern_ || !open_pattern_->search(url)) {
    return quillon::fail(Error{"the URL is outside the shell-open scope"});
  }
  return backend_->open_with_system(url);
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(mutex_);
  // Returns false and keeps the existing state when the type is already managed.
  return states_.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

void AppCore::on_exit(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  exit_hooks_.push_back(std::move(hook));
}

void AppCore::run_exit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    // The flag makes a second call return at once, so the hooks run once.
    if (exit_hooks_ran_) return;
    exit_hooks_ran_ = true;
    // The hooks are swapped out and run after the lock is released, so a hook may call on_exit or
    // state without deadlock.
    hooks.swap(exit_hooks_);
  }
  for (const auto& hook : hooks) guarded("An exit hook", hook);
}

}  // namespace quillon::framework
