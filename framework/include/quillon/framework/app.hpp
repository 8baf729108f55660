#pragma once
// The application handle and builder.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillon/framework/config.hpp"
#include "quillon/framework/invoke.hpp"
#include "quillon/framework/main_thread.hpp"
#include "quillon/framework/plugin.hpp"
#include "quillon/framework/types.hpp"
#include "quillon/framework/window.hpp"

namespace quillon::framework {

class AppCore;
class AppBackend;
class MainApp;

// A cheap handle of the running application, usable from any thread. What
// needs the main thread's answer (building a window, opening a URL,
// registering a shortcut) is on MainApp, its main-thread view; a task reaches
// it through on_main().
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);

  const AppConfig& config() const;
  std::optional<Window> get_window(std::string_view label) const;
  // Every open window, in no particular order.
  std::vector<Window> windows() const;
  // Starts a spare webview now, whose web process then starts while other
  // pages load; the next window built adopts it. Once per run.
  void prepare_spare_view();
  // Sends an event to every window's page listeners and the native listeners.
  Outcome<void> emit_all(std::string_view event, const Json& payload);
  Outcome<void> emit_all(std::string_view event, JsonText payload);

  // Managed state, registered once per type and found by type.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return manage_any(std::type_index(typeid(T)), std::move(state));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  // An informational message box with one OK button and no owner; returns at
  // once, the box stays open until the user closes it.
  void message_box(const std::string& title, const std::string& text);

  // True on the thread that runs the application's event loop.
  bool is_main_thread() const;
  // The one hop to the main thread: runs `fn` there with the app's view and
  // resumes the awaiting task with the result. Fails when the event loop has
  // ended.
  template <class T>
  asio::awaitable<Outcome<T>> on_main(std::function<Outcome<T>(MainApp&)> fn) const;

  // Hooks run once, in registration order, on the main thread once the event
  // loop has ended, before run() returns.
  void on_exit(std::function<void()> hook);
  // Ends the run with `code`, from any thread: the event loop quits, the exit
  // hooks run on the main thread and run() returns `code`. It returns at once;
  // once the loop has ended it does nothing and the run keeps its code.
  void exit_process(int code);

  AppCore& core() const { return *core_; }

 protected:
  std::shared_ptr<AppCore> core_;

 private:
  AppBackend& main_backend() const;
  bool manage_any(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> state_any(std::type_index type) const;
};

// The main-thread view of the application: it builds windows and makes the
// other calls that answer only there. It is handed out by reference on the
// main thread only (the set-up hook, shortcut handlers, on_main) and cannot
// be copied, so that no task takes it to a worker.
class MainApp : public App {
 public:
  MainApp(const MainApp&) = delete;
  MainApp& operator=(const MainApp&) = delete;

  // Builds a window. The plugins' created hooks have run once it returns.
  // Fails when a window with that label exists.
  Outcome<Window> build_window(const WindowConfig& config);
  // The view of a window of this app.
  MainWindow view(Window window) const { return MainWindow(std::move(window)); }
  // Opens a URL with the system's handler after the shell-open scope check.
  Outcome<void> open_url(const std::string& url);
  // A system-wide hot key ("CmdOrCtrl+Alt+I"); the handler runs on the main
  // thread and is given the app's view, so that it need not hold a handle:
  // the backend keeps the handler, and a handle held there would keep the app
  // alive.
  Outcome<void> register_shortcut(const std::string& accelerator, std::function<void(MainApp&)> handler);

 private:
  friend class App;
  friend class AppCore;
  explicit MainApp(std::shared_ptr<AppCore> core) : App(std::move(core)) {}
};

template <class T>
asio::awaitable<Outcome<T>> App::on_main(std::function<Outcome<T>(MainApp&)> fn) const {
  return main_thread::run<T>(&main_backend(), [core = core_, fn = std::move(fn)]() mutable {
    MainApp main(std::move(core));
    return fn(main);
  });
}

class Builder {
 public:
  explicit Builder(AppConfig config);
  // Adds a plugin under its name. A name that a built-in module or another
  // plugin already has fails the run: commands would reach only one of them.
  Builder& plugin(std::unique_ptr<NativePlugin> plugin);
  // The application's own command handler (commands without "plugin:").
  Builder& invoke_handler(std::function<void(Invoke)> handler);
  // The page-side message-posting script (the relay) and the responder of
  // every command.
  Builder& invoke_system(std::string relay_script, Responder responder);
  // Runs once on the main thread after the plugins are initialised and
  // before the event loop; an error stops the run.
  Builder& setup(std::function<Outcome<void>(MainApp&)> hook);
  // Initialises the plugins, calls the set-up hook and runs the event loop
  // until the application exits; returns the exit code, or the error of the
  // build or of the hook.
  Outcome<int> run(std::shared_ptr<AppBackend> backend);
  // The handle of the application being built, for use once run() has begun.
  App app() const { return App(core_); }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace quillon::framework
