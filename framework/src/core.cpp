#include "core.hpp"

#include "modules.hpp"
#include "quillon/framework/main_thread.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target(detail::kLogTarget); }

// Hooks and handlers run on the main thread, under the event loop of a C
// toolkit: an exception must not travel further.
template <class F>
void guarded(const char* what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    QLOG_ERROR(logger(), "{} threw: {}", what, e.what());
  }
}

// An invoke message's callback id: an unsigned integer of 32 bits.
std::optional<CallbackId> callback_id(const Json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<CallbackId>(value);
}

}  // namespace

AppCore::AppCore(AppConfig config) : config_(std::move(config)), programs_(config_) {
  for (const auto& module : detail::builtin_modules()) {
    (void)add_route(std::string(module.name),
                    [this, handle = module.handle](Invoke& invoke) { handle(*this, invoke); });
  }
  // An empty pattern would match everything; it allows nothing instead.
  if (!config_.shell_open_pattern.empty()) {
    if (auto pattern = detail::Pattern::compile(config_.shell_open_pattern)) {
      open_pattern_ = std::move(*pattern);
    } else {
      QLOG_ERROR(logger(), "The shell-open pattern does not compile: {}", pattern.error());
    }
  }
}

bool AppCore::add_route(const std::string& name, std::function<void(Invoke&)> handle) {
  if (routes_.emplace(name, std::move(handle)).second) return true;
  if (!build_error_) build_error_ = Error{"plugin name `" + name + "` is taken by a built-in module or another plugin"};
  return false;
}

void AppCore::add_plugin(std::unique_ptr<NativePlugin> plugin) {
  NativePlugin& routed = *plugin;
  std::string name = plugin->name();
  if (!add_route(name, [&routed](Invoke& invoke) { routed.extend_api(std::move(invoke)); })) return;
  plugins.emplace(std::move(name), std::move(plugin));
}

Res<int> AppCore::run(std::shared_ptr<AppBackend> backend) {
  if (build_error_) return quillon::fail(*build_error_);
  backend_ = backend;

  std::vector<std::string> scripts{detail::kPageApiScript};
  if (!relay_script.empty()) scripts.push_back(relay_script);
  for (const auto& [name, plugin] : plugins) {
    if (auto script = plugin->initialization_script()) scripts.push_back(std::move(*script));
  }
  if (auto ready = backend->init(config_, std::move(scripts), this); !ready) return quillon::fail(ready.error());

  App app(shared_from_this());
  for (const auto& [name, plugin] : plugins) {
    if (auto ok = plugin->initialize(app, Json()); !ok) return quillon::fail(ok.error());
  }
  if (setup_hook) {
    if (auto ok = setup_hook(app); !ok) return quillon::fail(ok.error());
  }
  const int code = backend->run();
  run_exit_hooks();
  return code;
}

// ---- window table

std::optional<Window> AppCore::find_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return Window(it->second.backend, handle());
}

std::vector<Window> AppCore::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<Window> result;
  result.reserve(windows_.size());
  for (const auto& [label, entry] : windows_) result.emplace_back(entry.backend, handle());
  return result;
}

AppCore::WindowEntry* AppCore::live_entry(const WindowBackend& backend) {
  const auto it = windows_.find(backend.label());
  if (it == windows_.end() || it->second.backend.get() != &backend) return nullptr;
  return &it->second;
}

bool AppCore::is_live(const WindowBackend& backend) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(backend.label());
  return it != windows_.end() && it->second.backend.get() == &backend;
}

void AppCore::add_window_handler(const WindowBackend& backend, WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto* entry = live_entry(backend)) entry->handlers.push_back(std::move(handler));
}

void AppCore::add_once_listener(const WindowBackend& backend, const std::string& event, OnceListener listener) {
  std::lock_guard lock(mutex_);
  if (auto* entry = live_entry(backend)) entry->once_listeners.emplace(event, std::move(listener));
}

void AppCore::fire_once_listeners(const std::string& label, const std::string& event,
                                  const std::optional<std::string>& payload) {
  std::vector<OnceListener> taken;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    auto [first, last] = it->second.once_listeners.equal_range(event);
    for (auto l = first; l != last; ++l) taken.push_back(std::move(l->second));
    it->second.once_listeners.erase(first, last);
  }
  for (const auto& listener : taken) guarded("An event listener", [&] { listener(payload); });
}

Res<Window> AppCore::build_window_here(const WindowConfig& config) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.contains(config.label)) {
      return quillon::fail(Error{"a window with label `" + config.label + "` already exists"});
    }
  }
  auto built = backend_->build_window(config);
  if (!built) return quillon::fail(std::move(built).error());
  {
    std::lock_guard lock(mutex_);
    windows_[config.label] = WindowEntry{*built, {}, {}, {}};
    had_window_ = true;
  }
  Window window(std::move(*built), handle());
  for (const auto& entry : plugins) {
    const auto& plugin = entry.second;
    guarded("A window-created hook", [&] { plugin->created(window); });
  }
  return window;
}

Res<void> AppCore::emit_here(const std::vector<Window>& targets, std::string_view event, const std::string& payload) {
  const std::string script = detail::dispatch_script(event, &payload);
  Res<void> result;
  for (Window window : targets) {
    fire_once_listeners(window.label(), std::string(event), payload);
    if (auto done = window.backend().eval(script); !done) result = std::move(done);
  }
  return result;
}

Res<void> AppCore::answer_here(WindowBackend& backend, CallbackId id, const Json& value) {
  std::optional<PendingCall> call;
  {
    std::lock_guard lock(mutex_);
    if (auto* entry = live_entry(backend)) {
      if (const auto it = entry->calls.find(id); it != entry->calls.end()) {
        call = it->second;
        entry->calls.erase(it);
        entry->calls.erase(call->other);
      }
    }
  }
  if (call && backend.answer(call->reply, detail::answer_text(id, value))) return {};
  // No reply waits for it (the page has gone since): the callback script says so in the page.
  return backend.eval(format_callback(id, value));
}

std::string detail::answer_text(CallbackId id, const Json& value) {
  return "[" + std::to_string(id) + "," + json::dump_for_script(value) + "]";
}

std::string detail::dispatch_script(std::string_view event, const std::string* payload) {
  return "window.__shell__&&window.__shell__.__dispatch(" + json::dump_for_script(Json(event)) + "," +
         (payload ? *payload : std::string("undefined")) + ")";
}

// ---- events from the backend

void AppCore::on_window_event(const std::string& label, const WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    handlers = it->second.handlers;
  }
  for (const auto& handler : handlers) {
    guarded("A window-event handler", [&] { handler(event); });
  }
  if (!std::holds_alternative<Destroyed>(event)) return;
  detail::release_page_shortcuts(*this, label);
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    last = windows_.empty() && had_window_;
  }
  // Desktop convention: the application ends with its last window.
  if (last) backend_->quit(0);
}

// As at the close of the last window: run() then runs the exit hooks.
void AppCore::on_end_requested(const std::string& cause) {
  QLOG_INFO(logger(), "Received {}, ending the application", cause);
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

void AppCore::on_document_committed(const std::string& label) { detail::release_page_shortcuts(*this, label); }

void AppCore::on_external_navigation(const std::string& label, const std::string& url) {
  if (auto opened = open_url(url); !opened) {
    QLOG_WARN(logger(), "Did not open `{}` of window `{}`: {}", url, label, opened.error().message);
  }
}

void AppCore::refuse(const std::string& label, ReplyId reply) {
  if (reply == 0) return;
  if (const auto window = find_window(label)) window->backend().release(reply);
}

void AppCore::on_ipc_message(const std::string& label, const std::string& origin_url, const std::string& text,
                             ReplyId reply) {
  if (!origin_url.starts_with(kAppOrigin)) {
    QLOG_WARN(logger(), "Refused a command from `{}` in window `{}`: not of the app origin", origin_url, label);
    return refuse(label, reply);
  }
  const auto window = find_window(label);
  if (!window) return;
  auto parsed = json::parse(text);
  if (!parsed) {
    QLOG_WARN(logger(), "Dropped an invoke message of window `{}` that does not parse: {}", label, parsed.error());
    return refuse(label, reply);
  }
  Json& message = *parsed;
  const auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
    QLOG_WARN(logger(), "Dropped an invoke message of window `{}` without a command name", label);
    return refuse(label, reply);
  }
  const auto callback = callback_id(message, "callback");
  const auto error = callback_id(message, "error");
  if (!callback || !error) {
    QLOG_WARN(logger(), "Dropped an invoke message of window `{}`: its callback ids are not 32-bit unsigned integers",
              label);
    return refuse(label, reply);
  }
  if (reply != 0) {
    std::lock_guard lock(mutex_);
    if (auto* entry = live_entry(window->backend())) {
      entry->calls[*callback] = PendingCall{reply, *error};
      entry->calls[*error] = PendingCall{reply, *callback};
    }
  }
  std::string command = cmd->get<std::string>();
  Json payload = Json::object();
  if (const auto it = message.find("payload"); it != message.end()) payload = std::move(*it);

  Resolver resolver(*window, *callback, *error, responder);
  if (!payload.is_object()) {
    resolver.reject(invalid_arg_text(command, "payload", json::invalid_type(json::to_tree(payload), "a map")));
    return;
  }
  dispatch(command, std::move(payload), Invoke{{}, *window, resolver});
}

void AppCore::dispatch(const std::string& command, Json payload, Invoke invoke) {
  const Resolver resolver = invoke.resolver;
  try {
    constexpr std::string_view kPrefix = "plugin:";
    if (!command.starts_with(kPrefix)) {
      if (!app_handler) return resolver.reject(command_not_found_text(command));
      invoke.message = {command, std::move(payload)};
      return app_handler(std::move(invoke));
    }
    const std::string_view rest = std::string_view(command).substr(kPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return resolver.reject(command_not_found_text(command));
    const std::string name(rest.substr(0, bar));
    invoke.message = {std::string(rest.substr(bar + 1)), std::move(payload)};
    if (const auto it = routes_.find(name); it != routes_.end()) return it->second(invoke);
    resolver.reject("plugin " + name + " not found");
  } catch (const std::exception& e) {
    QLOG_ERROR(logger(), "The handler of command {} threw: {}", command, e.what());
    resolver.reject(std::string(e.what()));
  }
}

// ---- services

Res<void> AppCore::open_url(const std::string& url) {
  static const auto controls = detail::Pattern::compile(R"(\p{Cc})");
  if (!controls || controls->search(url)) return quillon::fail(Error{"the URL contains control characters"});
  if (!open_pattern_ || !open_pattern_->search(url)) {
    return quillon::fail(Error{"the URL is outside the shell-open scope"});
  }
  auto backend = backend_;
  return main_thread::call<void>(*backend, [backend, url] { return backend->open_with_system(url); });
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(mutex_);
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
    if (exit_hooks_ran_) return;
    exit_hooks_ran_ = true;
    hooks.swap(exit_hooks_);
  }
  for (const auto& hook : hooks) guarded("An exit hook", hook);
}

// ---- App

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

const AppConfig& App::config() const { return core_->config(); }

std::optional<Window> App::get_window(std::string_view label) const { return core_->find_window(label); }

std::vector<Window> App::windows() const { return core_->windows(); }

Res<Window> App::build_window(const WindowConfig& config) {
  auto core = core_;
  return main_thread::call<Window>(core->backend(), [core, config] { return core->build_window_here(config); });
}

void App::prepare_spare_view() {
  auto core = core_;
  main_thread::run_or_post(core->backend(), [core] { core->backend().prepare_spare_view(); });
}

namespace {

// `payload` is JSON text that is safe inside a script.
Res<void> emit_to_all(std::shared_ptr<AppCore> core, std::string_view event, std::string payload) {
  if (!valid_event_name(event)) return quillon::fail(Error{"invalid event name `" + std::string(event) + "`"});
  auto emit = [core, event = std::string(event), payload = std::move(payload)] {
    if (auto sent = core->emit_here(core->windows(), event, payload); !sent) {
      QLOG_DEBUG(logger(), "Event {} did not reach every window: {}", event, sent.error().message);
    }
  };
  if (!main_thread::run_or_post(core->backend(), std::move(emit))) {
    return quillon::fail(Error{"the event loop is not running"});
  }
  return {};
}

}  // namespace

Res<void> App::emit_all(std::string_view event, const Json& payload) {
  return emit_to_all(core_, event, json::dump_for_script(payload));
}

Res<void> App::emit_all(std::string_view event, JsonText text) {
  return emit_to_all(core_, event, json::script_safe(std::move(text.text)));
}

bool App::manage_any(std::type_index type, std::shared_ptr<void> state) {
  return core_->manage(type, std::move(state));
}

std::shared_ptr<void> App::state_any(std::type_index type) const { return core_->state(type); }

Res<void> App::open_url(const std::string& url) { return core_->open_url(url); }

void App::message_box(const std::string& title, const std::string& text) {
  auto core = core_;
  main_thread::run_or_post(core->backend(), [core, title, text] { core->backend().message_box(title, text); });
}

Res<void> App::register_shortcut(const std::string& accelerator, std::function<void(App)> handler) {
  auto core = core_;
  std::function<void()> press = [weak = std::weak_ptr<AppCore>(core), handler = std::move(handler)] {
    if (auto live = weak.lock()) handler(App(std::move(live)));
  };
  return main_thread::call<void>(core->backend(), [core, accelerator, press = std::move(press)] {
    return detail::register_app_shortcut(*core, accelerator, press);
  });
}

bool App::is_main_thread() const { return core_->backend().is_main_thread(); }

void App::on_exit(std::function<void()> hook) { core_->on_exit(std::move(hook)); }

void App::exit_process(int code) {
  // The backend's loop is the main thread's: a worker asks it to quit there.
  auto core = core_;
  (void)main_thread::run_or_post(core->backend(), [core, code] { core->backend().quit(code); });
}

// ---- Builder

Builder::Builder(AppConfig config) : core_(std::make_shared<AppCore>(std::move(config))) {}

Builder& Builder::plugin(std::unique_ptr<NativePlugin> plugin) {
  core_->add_plugin(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(std::function<void(Invoke)> handler) {
  core_->app_handler = std::move(handler);
  return *this;
}

Builder& Builder::invoke_system(std::string relay_script, Responder responder) {
  core_->relay_script = std::move(relay_script);
  core_->responder = std::make_shared<const Responder>(std::move(responder));
  return *this;
}

Builder& Builder::setup(std::function<Res<void>(App&)> hook) {
  core_->setup_hook = std::move(hook);
  return *this;
}

Res<int> Builder::run(std::shared_ptr<AppBackend> backend) { return core_->run(std::move(backend)); }

}  // namespace quillon::framework
