#pragma once
// What a backend (GTK + WebKitGTK, or the in-memory test backend) provides.
// Every method is called on the main thread, except post() and
// is_main_thread(). The core (framework/src) adds the thread hops, the window
// table, plugins, the command bridge and events on top.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quillon/framework/config.hpp"
#include "quillon/framework/desktop.hpp"
#include "quillon/framework/types.hpp"

namespace quillon::framework {

// Names the reply of one posted message; 0 when the message came without one.
using ReplyId = std::uint64_t;

// A backend hands an answer to the page that posted the message by
// dispatching, on that page's document, a CustomEvent of this name whose
// detail is the answer text (page_api.cpp receives it).
inline constexpr const char* kAnswerEvent = "__quillon_answer__";

// What a backend reports to the core, on the main thread.
class BackendSink {
 public:
  virtual ~BackendSink() = default;
  // A text posted by a page through window.ipc.postMessage; `origin_url` is
  // the address of the webview's committed top-level document. The message's
  // `reply` stays pending until WindowBackend::answer or release, or until
  // the page commits a new document or the window closes.
  virtual void on_ipc_message(const std::string& label, const std::string& origin_url, const std::string& text,
                              ReplyId reply) = 0;
  virtual void on_window_event(const std::string& label, const WindowEvent& event) = 0;
  virtual void on_page_load(const std::string& label, const std::string& url) = 0;
  // The window's top-level document was replaced (a navigation or a reload):
  // what the page before held ends with it.
  virtual void on_document_committed(const std::string& label) = 0;
  // A top-level navigation or new-window request away from the app origin was
  // refused (frames of other origins load as they are); the core may hand
  // `url` to the system handler (shell-open scope).
  virtual void on_external_navigation(const std::string& label, const std::string& url) = 0;
  // The system or the user asked the application to end (a termination
  // signal: log-out, Ctrl+C, a closed terminal); `cause` names it.
  virtual void on_end_requested(const std::string& cause) = 0;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual const std::string& label() const = 0;
  virtual Outcome<void> show() = 0;
  virtual Outcome<void> hide() = 0;
  virtual Outcome<void> set_focus() = 0;
  virtual Outcome<void> close() = 0;
  virtual Outcome<void> set_title(const std::string& title) = 0;
  virtual Outcome<void> set_position(LogicalPosition position) = 0;
  virtual Outcome<void> set_size(LogicalSize size) = 0;
  virtual Outcome<void> set_fullscreen(bool fullscreen) = 0;
  virtual Outcome<void> minimize() = 0;
  virtual Outcome<void> maximize() = 0;
  virtual Outcome<void> unmaximize() = 0;
  // Move and resize drags with the mouse button that is held down on the
  // window; they fail when none is.
  virtual Outcome<void> start_move_drag() = 0;
  virtual Outcome<void> start_resize_drag(ResizeEdge edge) = 0;
  virtual Outcome<void> open_devtools() = 0;
  virtual Outcome<void> set_shadow() = 0;
  virtual Outcome<bool> is_fullscreen() = 0;
  virtual Outcome<bool> is_maximized() = 0;
  virtual Outcome<PhysicalSize> inner_size() = 0;
  virtual Outcome<double> scale_factor() = 0;
  virtual Outcome<PhysicalPosition> outer_position() = 0;
  virtual Outcome<PhysicalSize> outer_size() = 0;
  virtual Outcome<std::vector<Monitor>> available_monitors() = 0;
  // The monitor the system names primary, none where it names none
  // (Window::primary_monitor then picks one).
  virtual Outcome<std::optional<Monitor>> primary_monitor() = 0;
  virtual Outcome<std::string> url() = 0;
  // Runs in the window's page: a script asked for before the page has
  // committed waits for it, and scripts run in the order asked.
  virtual Outcome<void> eval(const std::string& script) = 0;
  // Answers a posted message through its reply; false when that reply is no
  // longer pending.
  virtual bool answer(ReplyId reply, const std::string& text) = 0;
  // Gives a pending reply back unanswered.
  virtual void release(ReplyId reply) = 0;
  virtual bool alive() const = 0;
};

class AppBackend {
 public:
  virtual ~AppBackend() = default;
  // Called once before anything else, on the main thread: the configuration,
  // the scripts injected into every app-origin document at its start (in
  // order), and where to report.
  virtual Outcome<void> init(const AppConfig& config, std::vector<std::string> user_scripts, BackendSink* sink) = 0;
  virtual Outcome<std::shared_ptr<WindowBackend>> build_window(const WindowConfig& config) = 0;
  // Starts one spare webview, so that its web process starts now; the next
  // window built adopts it. Later calls do nothing: it is never replenished.
  virtual void prepare_spare_view() = 0;
  virtual bool is_main_thread() const = 0;
  // From any thread; false when the loop has ended.
  virtual bool post(std::function<void()> fn) = 0;
  // Runs the event loop until quit(); returns its exit code.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  // The key and modifiers that an accelerator grabs, in one text for every
  // spelling of them; an error when the accelerator names no key.
  virtual Outcome<std::string> shortcut_combination(const std::string& accelerator) const = 0;
  virtual Outcome<void> register_shortcut(const std::string& accelerator, std::function<void()> handler) = 0;
  virtual Outcome<void> unregister_shortcut(const std::string& accelerator) = 0;
  virtual void message_box(const std::string& title, const std::string& text) = 0;
  virtual Outcome<void> open_with_system(const std::string& url) = 0;
  // Desktop services of the page modules; null where the backend has none.
  virtual DialogService* dialogs() { return nullptr; }
  virtual ClipboardService* clipboard() { return nullptr; }
  virtual NotificationService* notifications() { return nullptr; }
};

}  // namespace quillon::framework
