// The handles that the application's code holds: App, usable from any
// thread, its main-thread view MainApp, and Builder, which sets the
// application up before it runs.
#include "quillon/framework/app.hpp"

#include "core.hpp"
#include "modules/modules.hpp"
#include "quillon/framework/main_thread.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework {

// ---- App

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

const AppConfig& App::config() const { return core_->config(); }

// Returns nullopt when no window in the table has this label; the Window it returns holds only a
// weak reference to the core.
std::optional<Window> App::get_window(std::string_view label) const { return core_->find_window(label); }

std::vector<Window> App::windows() const { return core_->windows(); }

// Fails when a window with the same label already exists; build_window_here is meant for the main
// thread only, which is why it sits on MainApp.
Outcome<Window> MainApp::build_window(const WindowConfig& config) { return core_->build_window_here(config); }

void App::prepare_spare_view() {
  // The lambda captures a copy of the shared pointer, so the core stays alive until the task has
  // run, even if this App handle is gone.
  auto core = core_;
  // The result of run_or_post is ignored here, so nothing reports whether the task was run or
  // queued.
  main_thread::run_or_post(core->backend(), [core] { core->backend().prepare_spare_view(); });
}

namespace {

// `payload` is JSON text that is safe inside a script.
Outcome<void> emit_to_all(std::shared_ptr<AppCore> core, std::string_view event, std::string payload) {
  // A bad name fails at once on the calling thread, before anything is queued.
  if (!valid_event_name(event)) return quillon::fail(Error{"invalid event name `" + std::string(event) + "`"});
  // The task owns copies of the event and the payload because the string_view passed in may not
  // outlive a posted task.
  auto emit = [core, event = std::string(event), payload = std::move(payload)] {
    // The window list is read when the task runs, not when emit_all was called. Failures are only
    // logged, because the caller has already been told it succeeded.
    if (auto sent = core->emit_here(core->windows(), event, payload); !sent) {
      QLOG_DEBUG(detail::logger(), "Event {} did not reach every window: {}", event, sent.error().message);
    }
  };
  // A false result means the main loop has ended, and the caller gets the loop_ended error.
  if (!main_thread::run_or_post(core->backend(), std::move(emit))) {
    return quillon::fail(main_thread::loop_ended());
  }
  return {};
}

}  // namespace

Outcome<void> App::emit_all(std::string_view event, const Json& payload) {
  return emit_to_all(core_, event, json::dump_for_script(payload));
}

Outcome<void> App::emit_all(std::string_view event, JsonText text) {
  // Text that is already serialized is made script-safe rather than parsed again.
  return emit_to_all(core_, event, json::script_safe(std::move(text.text)));
}

bool App::manage_any(std::type_index type, std::shared_ptr<void> state) {
  // Returns false when a state of this type is already managed; emplace keeps the first one.
  return core_->manage(type, std::move(state));
}

// Null when nothing is managed under this type.
std::shared_ptr<void> App::state_any(std::type_index type) const { return core_->state(type); }

Outcome<void> MainApp::open_url(const std::string& url) { return core_->open_url(url); }

void App::message_box(const std::string& title, const std::string& text) {
  auto core = core_;
  main_thread::run_or_post(core->backend(), [core, title, text] { core->backend().message_box(title, text); });
}

Outcome<void> MainApp::register_shortcut(const std::string& accelerator, std::function<void(MainApp&)> handler) {
  // The shortcut holds a weak_ptr, so it does not keep the core alive; once the core is gone, a
  // press does nothing.
  std::function<void()> press = [weak = std::weak_ptr<AppCore>(core_), handler = std::move(handler)] {
    if (auto live = weak.lock()) {
      MainApp main(std::move(live));
      handler(main);
    }
  };
  return detail::register_app_shortcut(*core_, accelerator, press);
}

bool App::is_main_thread() const { return core_->backend().is_main_thread(); }

AppBackend& App::main_backend() const { return core_->backend(); }

// Hooks run once, in the order they were added, after the backend loop returns in run().
void App::on_exit(std::function<void()> hook) { core_->on_exit(std::move(hook)); }

void App::exit_process(int code) {
  // The backend's loop is the main thread's: a worker asks it to quit there.
  auto core = core_;
  (void)main_thread::run_or_post(core->backend(), [core, code] { core->backend().quit(code); });
}

// ---- Builder

Builder::Builder(AppConfig config) : core_(std::make_shared<AppCore>(std::move(config))) {}

// A plugin whose name is already taken is not reported here; run() fails with the clash.
Builder& Builder::plugin(std::unique_ptr<NativePlugin> plugin) {
  core_->add_plugin(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(std::function<void(Invoke)> handler) {
  core_->router().app_handler = std::move(handler);
  return *this;
}

Builder& Builder::invoke_system(std::string relay_script, Responder responder) {
  core_->relay_script = std::move(relay_script);
  // The responder is stored as a shared pointer to const, so the router and anything that copies
  // that pointer share one immutable instance.
  core_->router().responder = std::make_shared<const Responder>(std::move(responder));
  return *this;
}

Builder& Builder::setup(std::function<Outcome<void>(MainApp&)> hook) {
  core_->setup_hook = std::move(hook);
  return *this;
}

// Fails before the loop starts on a route clash, a backend init failure, or a failing plugin
// initialize or setup hook; otherwise returns the loop's exit code.
Outcome<int> Builder::run(std::shared_ptr<AppBackend> backend) { return core_->run(std::move(backend)); }

}  // namespace quillon::framework
