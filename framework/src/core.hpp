#pragma once
// The application core behind App, Builder and Window handles. Internal to the
// framework (and its test backend).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "quillon/framework/app.hpp"
#include "quillon/framework/backend.hpp"
#include "quillon/framework/runtime.hpp"
#include "quillon/support/log.hpp"
#include "pattern.hpp"
#include "router.hpp"
#include "window_table.hpp"

namespace quillon::framework {

namespace detail {

// The configured external programs with their argument patterns compiled
// once; a pattern that does not compile allows nothing.
class ProgramScope {
 public:
  explicit ProgramScope(const AppConfig& config);
  Outcome<std::filesystem::path> check(const std::string& name, const std::vector<std::string>& args) const;

 private:
  struct Rule {
    bool is_pattern;
    std::string text;
    std::optional<Pattern> pattern;
  };
  struct Program {
    std::string name;
    std::filesystem::path path;
    std::vector<Rule> rules;
  };
  std::vector<Program> programs_;
};

}  // namespace detail

// The owner of a running application: it starts the plugins and runs the
// event loop, takes the backend's events, and keeps the window table, the
// router, the managed states, the exit hooks and the scopes of what pages may
// open or run.
class AppCore : public BackendSink, public std::enable_shared_from_this<AppCore> {
 public:
  explicit AppCore(AppConfig config);

  const AppConfig& config() const { return config_; }
  const detail::ProgramScope& programs() const { return programs_; }
  AppBackend& backend() const { return *backend_; }
  Router& router() { return router_; }

  // Set up by Builder before run().
  std::map<std::string, std::unique_ptr<NativePlugin>> plugins;
  // Adds `plugin` to the plugins and the command routes. A name taken by a
  // built-in module or another plugin is an error that run() reports.
  void add_plugin(std::unique_ptr<NativePlugin> plugin);
  std::string relay_script;
  std::function<Outcome<void>(MainApp&)> setup_hook;

  Outcome<int> run(std::shared_ptr<AppBackend> backend);

  // The window table, its windows as handles of this app. Safe from any thread.
  std::optional<Window> find_window(std::string_view label) const;
  std::vector<Window> windows() const;
  bool is_live(const WindowBackend& backend) const { return table_.is_live(backend); }
  void add_window_handler(const WindowBackend& backend, WindowEventHandler handler) {
    table_.add_handler(backend, std::move(handler));
  }
  void add_once_listener(const WindowBackend& backend, const std::string& event, OnceListener listener) {
    table_.add_once_listener(backend, event, std::move(listener));
  }
  // Calls and removes the once-listeners of `event` registered on `label`.
  void fire_once_listeners(const std::string& label, const std::string& event, const std::optional<std::string>& payload);

  // Main thread only.
  MainApp main_app() { return MainApp(shared_from_this()); }
  Outcome<Window> build_window_here(const WindowConfig& config);
  // `payload` is JSON text that is safe inside a script (json::script_safe).
  Outcome<void> emit_here(const std::vector<Window>& targets, std::string_view event, const std::string& payload);
  // Window::answer on the main thread.
  Outcome<void> answer_here(WindowBackend& backend, CallbackId id, const Json& value);

  // Main thread only.
  Outcome<void> open_url(const std::string& url);

  bool manage(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> state(std::type_index type) const;

  void on_exit(std::function<void()> hook);
  void run_exit_hooks();

  // The state of a built-in page module, made on first use.
  template <class T>
  T& module_state() {
    std::lock_guard lock(modules_mutex_);
    auto& slot = module_states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *std::static_pointer_cast<T>(slot);
  }

  // BackendSink
  void on_ipc_message(const std::string& label, const std::string& origin_url, const std::string& text,
                      ReplyId reply) override {
    router_.on_ipc_message(label, origin_url, text, reply);
  }
  void on_window_event(const std::string& label, const WindowEvent& event) override;
  void on_page_load(const std::string& label, const std::string& url) override;
  void on_document_committed(const std::string& label) override;
  void on_external_navigation(const std::string& label, const std::string& url) override;
  void on_end_requested(const std::string& cause) override;

 private:
  // The reference that window handles hold; the const lookups hand out
  // handles too, and those may change the app.
  std::weak_ptr<AppCore> handle() const { return const_cast<AppCore*>(this)->weak_from_this(); }

  AppConfig config_;
  std::optional<detail::Pattern> open_pattern_;
  detail::ProgramScope programs_;
  std::shared_ptr<AppBackend> backend_;
  WindowTable table_;
  Router router_{*this, table_};

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::function<void()>> exit_hooks_;
  bool exit_hooks_ran_ = false;
  std::mutex modules_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> module_states_;
};

namespace detail {
extern const std::string kPageApiScript;
// The script that hands an event to the page listeners of a top document;
// no payload stands for `undefined`.
std::string dispatch_script(std::string_view event, const std::string* payload);
// What a reply carries to the page API: the JSON text [id, value].
std::string answer_text(CallbackId id, const Json& value);

// Built-in commands of pages ("plugin:event|...", "shell") and the page
// modules (modules/modules.hpp), routed like plugins under their names.
struct BuiltinModule {
  std::string_view name;
  void (*handle)(AppCore& core, Invoke& invoke);
};
std::span<const BuiltinModule> builtin_modules();

inline const char* const kLogTarget = "quillon::framework";
inline std::shared_ptr<spdlog::logger> logger() { return log::target(kLogTarget); }
}  // namespace detail

}  // namespace quillon::framework
