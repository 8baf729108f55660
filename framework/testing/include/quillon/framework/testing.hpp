#pragma once
// An in-memory backend and a harness for unit tests of window logic: no
// display, scripted monitors and scale factors, every window call recorded.
//
//   using namespace quillon::framework;
//   testing::TestApp t([](Builder& b) { b.plugin(std::make_unique<MyPlugin>()); });
//   t.backend().set_monitors({{"A", {0, 0}, {1920, 1080}, 1.0}}, 0);
//   auto window = t.app().build_window({.label = "window-1", .page = "frame.html"});
//   t.backend().move("window-1", {100, 50});           // reports Moved on the main thread
//   auto r = t.invoke("window-1", "plugin:my|cmd", {{"key", 1}});  // waits for the answer
//   EXPECT_TRUE(r && r->ok);
//   EXPECT_EQ(t.backend().calls("window-1").front().op, "show");
//
// The "main thread" is a thread of the harness that runs the event loop (a
// queue of jobs). Scripting and inspection calls of TestBackend work from any
// thread; simulations run on the main thread and return when done. Each
// TestApp has a main thread of its own; several may run side by side.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillon/framework/app.hpp"
#include "quillon/framework/backend.hpp"
#include "quillon/testing/harness.hpp"

namespace quillon::framework::testing {

// One call made on a test window, successful or not.
struct WindowCall {
  std::string label;
  // "show", "hide", "focus", "close", "title", "position", "size",
  // "fullscreen", "minimize", "maximize", "unmaximize", "move_drag",
  // "resize_drag", "devtools", "shadow", "eval", "answer", "release".
  std::string op;
  // The title; "x,y" and "WxH" in logical pixels; "true"/"false"; the
  // edge's name; the script; the reply id, then " " and the answer text.
  std::string arg;
};

// A test window as it is now. Test windows have no frame: outer = inner size.
struct WindowState {
  WindowConfig config;  // as built
  bool alive = true;
  bool visible = false;
  bool fullscreen = false;
  bool maximized = false;
  std::string title;
  PhysicalPosition position;  // outer, physical pixels
  PhysicalSize size;          // physical pixels
  double scale_factor = 1.0;
  std::string url;  // kAppOrigin + page until a page load says otherwise
};

class TestBackend : public AppBackend {
 public:
  TestBackend();
  ~TestBackend() override;

  // ---- scripting (any thread)
  // The attached monitors and the index of the one the system calls primary
  // (none: the framework picks one). Default: one 1920x1080 monitor at the
  // origin, scale 1, primary.
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
  // Scale factor of windows built from now on (default 1). Logical values
  // given to a window are multiplied by its scale factor.
  void set_default_scale_factor(double scale);
  // Makes build_window fail with "test: build failed".
  void fail_builds(bool fail);
  // Makes one operation of a window fail with "test: <op> failed". `op` is a
  // WindowCall op or one of the queries "scale_factor", "outer_position",
  // "outer_size", "inner_size", "monitors", "primary_monitor",
  // "is_fullscreen", "is_maximized", "url".
  void fail_call(const std::string& label, const std::string& op, bool fail = true);
  // The window dies without telling anyone: every call on it fails, no event
  // is reported and the app still lists it.
  void set_gone(const std::string& label);
  void fail_shortcuts(bool fail);
  void fail_open_url(bool fail);

  // ---- simulation (any thread; runs on the main thread, returns when done)
  // The window was moved / resized by the user: state updated, event reported.
  void move(const std::string& label, PhysicalPosition position);
  void resize(const std::string& label, PhysicalSize size);
  void focus_changed(const std::string& label, bool focused);
  // The window moved to a monitor of another scale: ScaleFactorChanged.
  void change_scale(const std::string& label, double scale);
  // The user closes the window: CloseRequested, then Destroyed.
  void request_close(const std::string& label);
  // A page finished loading (the window's url becomes `url`). Like a new
  // document, it gives the replies still pending back and ends what the page
  // before held.
  void load_page(const std::string& label, const std::string& url);
  // A page posts `text` on the host channel; the origin is the window's url
  // unless given.
  void post_message(const std::string& label, const std::string& text,
                    std::optional<std::string> origin = std::nullopt);
  // The same with a reply, pending until answered or released; its id.
  ReplyId post_with_reply(const std::string& label, const std::string& text,
                          std::optional<std::string> origin = std::nullopt);
  // A refused navigation away from the app origin.
  void navigate_external(const std::string& label, const std::string& url);
  // The system asks the application to end, as a termination signal does.
  void request_end(const std::string& cause);
  // Presses a registered global shortcut; false when none is registered.
  bool fire_shortcut(const std::string& accelerator);

  // ---- inspection (any thread)
  std::vector<WindowCall> calls() const;
  std::vector<WindowCall> calls(const std::string& label) const;
  // The ops of a window's calls, in order ("show", "focus", ...).
  std::vector<std::string> ops(const std::string& label) const;
  std::vector<std::string> evals(const std::string& label) const;
  // The replies of the window's messages that wait for their answer.
  std::vector<ReplyId> pending_replies(const std::string& label) const;
  // The JSON texts of the payloads of the events on `event` that were
  // dispatched to the page of `label`, oldest first.
  std::vector<std::string> event_payloads(const std::string& label, std::string_view event) const;
  void clear_calls();
  // Every window built so far (closed ones too), by label; the latest one
  // for a label built twice.
  std::optional<WindowState> window(const std::string& label) const;
  std::vector<std::pair<std::string, std::string>> message_boxes() const;  // (title, text)
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> shortcuts() const;  // registered accelerators
  std::vector<std::string> user_scripts() const;

  // Calls `watch` on the main thread with each script evaluated in a window,
  // once it is recorded; none stops that.
  void watch_evals(std::function<void(const std::string& label, const std::string& script)> watch);

  // Runs `fn` on the main thread and waits; at once when called there.
  // False when the loop is not running (then `fn` does not run).
  bool on_main(std::function<void()> fn);
  // Waits until the job queue of the main thread is empty.
  void wait_idle();

  // ---- AppBackend
  Outcome<void> init(const AppConfig& config, std::vector<std::string> user_scripts, BackendSink* sink) override;
  Outcome<std::shared_ptr<WindowBackend>> build_window(const WindowConfig& config) override;
  void prepare_spare_view() override {}  // no webviews here
  bool is_main_thread() const override;
  bool post(std::function<void()> fn) override;
  int run() override;
  void quit(int code) override;
  Outcome<std::string> shortcut_combination(const std::string& accelerator) const override;
  Outcome<void> register_shortcut(const std::string& accelerator, std::function<void()> handler) override;
  Outcome<void> unregister_shortcut(const std::string& accelerator) override;
  void message_box(const std::string& title, const std::string& text) override;
  Outcome<void> open_with_system(const std::string& url) override;

  struct Shared;

 private:
  // On the main thread: hands a posted message to the core.
  void deliver(const std::string& label, const std::string& text, std::optional<std::string> origin, ReplyId reply);
  std::shared_ptr<Shared> shared_;
};

// An answer to an invoke, as the harness's responder saw it.
struct Response {
  std::string label;
  bool ok = false;
  Json value;
  CallbackId callback = 0;
  CallbackId error = 0;
};

// Builds an application, runs it on a main thread of its own and lets a test
// drive it. The harness installs a responder that records every answer
// (`configure` may install another one with Builder::invoke_system).
class TestApp {
 public:
  // A configuration with the product name "quillon", version "1.0.55", no
  // assets, the shell-open pattern of the shell and nothing else.
  static AppConfig default_config();

  // Runs `configure` on the builder, then Builder::run on the main thread.
  // Returns once the set-up hook has run and the event loop is running, or
  // once the run has failed (running() is then false, see finish()).
  explicit TestApp(std::function<void(Builder&)> configure = {}, AppConfig config = default_config());
  // Quits the event loop (code 0) if it is still running and joins.
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  App& app();
  TestBackend& backend() { return *backend_; }
  bool running() const;
  // Quits the loop if it runs, waits for the run to end and returns its result.
  Outcome<int> finish();
  // Waits until the run ends by itself (the last window closed), bounded.
  std::optional<Outcome<int>> wait_finished(std::chrono::milliseconds timeout = quillon::testing::wait_bound());

  // Runs `fn` on the main thread and returns its value.
  template <class F>
  auto run_on_main(F&& fn) -> decltype(fn()) {
    using T = decltype(fn());
    std::packaged_task<T()> task(std::forward<F>(fn));
    auto result = task.get_future();
    if (!backend_->on_main([&task] { task(); })) throw std::runtime_error("the event loop is not running");
    return result.get();
  }
  // Runs `fn` on the main thread with the app's main-thread view and returns
  // its value.
  template <class F>
  auto run_on_main(F&& fn) -> decltype(fn(std::declval<MainApp&>())) {
    using T = decltype(fn(std::declval<MainApp&>()));
    std::packaged_task<T(MainApp&)> task(std::forward<F>(fn));
    auto result = task.get_future();
    with_main_app([&task](MainApp& main) { task(main); });
    return result.get();
  }
  // Builds a window on the main thread.
  Outcome<Window> build_window(const WindowConfig& config) {
    return run_on_main([&config](MainApp& main) { return main.build_window(config); });
  }
  void wait_idle() { backend_->wait_idle(); }

  // Posts an invoke message from the window's page (its current url as the
  // origin) and returns its callback id; the error id is that id + 1.
  CallbackId send(const std::string& label, const std::string& command, Json payload = Json::object());
  // The answer to callback id `callback`, waited for up to `timeout`.
  std::optional<Response> wait_response(CallbackId callback,
                                        std::chrono::milliseconds timeout = quillon::testing::wait_bound());
  // send + wait_response.
  std::optional<Response> invoke(const std::string& label, const std::string& command,
                                 Json payload = Json::object());
  std::vector<Response> responses() const;

  struct Recorder;

 private:
  void with_main_app(const std::function<void(MainApp&)>& fn);
  std::shared_ptr<TestBackend> backend_;
  std::shared_ptr<Recorder> recorder_;
  std::optional<App> app_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::optional<Outcome<int>> result_;
  std::atomic<CallbackId> next_id_ = 1000;
};

}  // namespace quillon::framework::testing
