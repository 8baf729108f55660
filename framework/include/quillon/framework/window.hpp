#pragma once
// A handle of one window, addressed by its label, and its main-thread view.
// Every call runs on the main thread, in call order. The handle, cheap to copy
// and safe from any thread, carries the changes: on the main thread a change
// answers at once with its outcome; asked from elsewhere it is queued and its
// failure logged. The queries live on MainWindow, which exists only on the
// main thread: in the main-thread callbacks and in on_main(), through which a
// task awaits what needs an answer. Every call on a window that has gone
// fails with an Error.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillon/framework/main_thread.hpp"
#include "quillon/framework/types.hpp"

namespace quillon::framework {

class App;
class AppCore;
class WindowBackend;
class MainWindow;

class Window {
 public:
  // `app`: the application that built the window; the handle does not keep
  // it alive, and once it has gone every call fails.
  Window(std::shared_ptr<WindowBackend> backend, std::weak_ptr<AppCore> app);
  const std::string& label() const;
  // Fails once the application has gone.
  Outcome<App> app() const;

  Outcome<void> show();
  Outcome<void> hide();
  Outcome<void> set_focus();
  Outcome<void> close();  // like the user closing it: CloseRequested, then Destroyed
  Outcome<void> set_title(const std::string& title);
  Outcome<void> set_position(LogicalPosition position);
  Outcome<void> set_size(LogicalSize inner_size);
  Outcome<void> set_fullscreen(bool fullscreen);
  Outcome<void> minimize();
  Outcome<void> maximize();
  Outcome<void> unmaximize();
  Outcome<void> open_devtools();

  // Evaluates a script in the top-level document of the window's webview;
  // asked for before the window's page has committed, it runs in that page.
  Outcome<void> eval(const std::string& script);
  // Calls the page's callback `id` with `value`: through the reply of the
  // message that carries `id` while that reply is pending, otherwise with the
  // callback script of format_callback.
  Outcome<void> answer(CallbackId id, Json value);
  // Sends an event to the page listeners of this window (and the native
  // listeners registered on it).
  Outcome<void> emit(std::string_view event, const Json& payload);
  Outcome<void> emit(std::string_view event, JsonText payload);
  // A native listener called once, on the main thread, when a page of this
  // window emits `event`. The argument is the JSON text of the payload, or
  // none when the page emitted no payload.
  void listen_once(const std::string& event, std::function<void(std::optional<std::string>)> handler);
  // A handler of this window's events, called on the main thread with the
  // window's view for the window's life. Registration from a worker is
  // posted, not awaited.
  void on_window_event(std::function<void(MainWindow&, const WindowEvent&)> handler);

  // The one hop to the main thread: runs `fn` there with this window's view
  // and resumes the awaiting task with the result. Fails when the window or
  // the event loop has gone.
  template <class T>
  asio::awaitable<Outcome<T>> on_main(std::function<Outcome<T>(MainWindow&)> fn) const;

  WindowBackend& backend() const { return *backend_; }

 protected:
  static AppBackend* main_backend(AppCore* core);
  Outcome<void> live_in(const AppCore& core) const;

  std::shared_ptr<WindowBackend> backend_;
  std::weak_ptr<AppCore> app_;

 private:
  Outcome<void> emit_text(std::string_view event, std::string payload);
};

// The main-thread view of a window: its changes answer at once, and it
// carries the queries. It is handed out by reference on the main thread only
// (window events, on_main, MainApp::view) and cannot be copied, so that no
// task takes it to a worker; a task keeps the Window handle instead.
class MainWindow : public Window {
 public:
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // A drag of the window (or of one of its edges) by the mouse button held
  // down on it: the window manager's, or the toolkit's own without one.
  // Answered, so that a drag without a held button is reported.
  Outcome<void> start_dragging();
  Outcome<void> start_resize_dragging(ResizeEdge edge);
  // The system shadow of a frameless window; only Win32 windows have it, so
  // here it fails with "UnsupportedPlatform".
  Outcome<void> set_shadow();

  Outcome<bool> is_fullscreen() const;
  Outcome<bool> is_maximized() const;
  Outcome<PhysicalSize> inner_size() const;
  Outcome<double> scale_factor() const;
  Outcome<PhysicalPosition> outer_position() const;
  Outcome<PhysicalSize> outer_size() const;
  Outcome<std::vector<Monitor>> available_monitors() const;
  // The primary monitor; where the system names none, the monitor holding
  // (0, 0), then the first one. None only without any monitor.
  Outcome<std::optional<Monitor>> primary_monitor() const;
  // The address of the top-level document.
  Outcome<std::string> url() const;

 private:
  friend class Window;
  friend class MainApp;
  friend class AppCore;
  explicit MainWindow(Window window) : Window(std::move(window)) {}
};

template <class T>
asio::awaitable<Outcome<T>> Window::on_main(std::function<Outcome<T>(MainWindow&)> fn) const {
  auto core = app_.lock();
  auto in_view = [core, self = *this, fn = std::move(fn)]() mutable -> Outcome<T> {
    if (auto live = self.live_in(*core); !live) return quillon::fail(std::move(live).error());
    MainWindow view(self);
    return fn(view);
  };
  return main_thread::run<T>(main_backend(core.get()), std::move(in_view));
}

}  // namespace quillon::framework
