/*
 * Simulates the platform backend in memory so application code can be tested without a real
 * toolkit. run() turns a job queue on the thread that called it, which init() marks as the main
 * thread; post() and on_main() feed that queue from other threads. Windows from build_window()
 * share one mutex-guarded Shared with the backend: each call on a window is logged and then
 * mutates that window's state or fails as scripted. Simulation methods change state and report
 * events to the sink on the main thread, and inspection methods return copies of the logs; init()
 * must have stored the sink before any event is delivered.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <set>

#include <spdlog/fmt/fmt.h>

#include "quillon/framework/testing.hpp"

#include "core.hpp"

namespace quillon::framework::testing {

// Windows hold their own shared_ptr to this, so it outlives the backend while any window handle
// exists; every field below is guarded by mutex.
struct TestBackend::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  // quitting makes run() leave its loop, ended then makes post() refuse jobs, and code is the
  // value run() returns.
  bool quitting = false;
  bool ended = false;
  int code = 0;
  // Atomic so is_main_thread() can read it without taking the mutex.
  std::atomic<std::thread::id> main_id{};
  BackendSink* sink = nullptr;
  std::vector<std::string> user_scripts;

  std::vector<Monitor> monitors{Monitor{"TEST-1", {0, 0}, {1920, 1080}, 1.0}};
  // An index into monitors; when it is empty or out of range, primary_monitor() reports none.
  std::optional<std::size_t> primary = 0;
  double default_scale = 1.0;
  bool fail_builds = false;
  bool fail_shortcuts = false;
  bool fail_open_url = false;
  // The op string is the one change() or query() passes, e.g. "title" or "inner_size".
  std::set<std::pair<std::string, std::string>> failing;  // (label, op)

  // Each build bumps generations and stamps the new slot, so a handle from an earlier build with
  // the same label no longer finds its state.
  struct Slot {
    std::uint64_t generation = 0;
    WindowState state;
  };
  std::map<std::string, Slot> windows;
  std::uint64_t generations = 0;
  std::map<ReplyId, std::string> replies;  // pending, with the label of their window
  ReplyId last_reply = 0;

  // Callers already hold mutex; this does not lock.
  void release_replies(const std::string& label) {
    std::erase_if(replies, [&](const auto& entry) { return entry.second == label; });
  }
  // Every window call is appended here, including ones that then fail because the window is closed
  // or scripted to fail.
  std::vector<WindowCall> calls;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<std::string> opened;
  std::map<std::string, std::function<void()>> shortcuts;
  std::function<void(const std::string&, const std::string&)> eval_watch;

  bool post(std::function<void()> fn) {
    // Woken under the lock: once the main thread can take it, it may run the
    // job, let the test end and destroy this, condition variable included.
    std::lock_guard lock(mutex);
    // Once run() has ended nothing would take the job, so refusing it lets on_main() return false
    // instead of blocking.
    if (ended) return false;
    queue.push_back(std::move(fn));
    wake.notify_all();
    return true;
  }
};

namespace {

Error failure(const std::string& op) { return Error{"test: " + op + " failed"}; }

std::int32_t to_physical(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

// A handle for one build of one label; every method goes through change() or query(), which check
// the label and generation under the shared mutex.
class TestWindow : public WindowBackend {
 public:
  TestWindow(std::shared_ptr<TestBackend::Shared> shared, std::string label, std::uint64_t generation)
      : shared_(std::move(shared)), label_(std::move(label)), generation_(generation) {}

  const std::string& label() const override { return label_; }

  Outcome<void> show() override {
    return change("show", "", [](WindowState& s) { s.visible = true; });
  }
  Outcome<void> hide() override {
    return change("hide", "", [](WindowState& s) { s.visible = false; });
  }
  Outcome<void> set_focus() override {
    return change("focus", "", [](WindowState&) {});
  }
  // Marks the state dead and drops its pending replies in one locked step; the events are dropped
  // if the loop has already ended.
  Outcome<void> close() override {
    auto closed = change("close", "", [this](WindowState& s) {
      s.alive = false;
      shared_->release_replies(label_);
    });
    if (closed) {
      // Reported from the loop, like a toolkit does after the call returns.
      shared_->post([shared = shared_, label = label_] {
        shared->sink->on_window_event(label, CloseRequested{});
        shared->sink->on_window_event(label, Destroyed{});
      });
    }
    return closed;
  }
  Outcome<void> set_title(const std::string& title) override {
    return change("title", title, [title](WindowState& s) { s.title = title; });
  }
  Outcome<void> set_position(LogicalPosition p) override {
    // The log keeps the logical arguments while the state keeps physical pixels: 10.4,20 at scale
    // 1.5 logs "10.4,20" and stores 16,30.
    return change("position", fmt::format("{},{}", p.x, p.y), [p](WindowState& s) {
      s.position = {to_physical(p.x, s.scale_factor), to_physical(p.y, s.scale_factor)};
    });
  }
  Outcome<void> set_size(LogicalSize z) override {
    return change("size", fmt::format("{}x{}", z.width, z.height), [z](WindowState& s) {
      // A negative logical size is clamped to zero before the unsigned cast.
      s.size = {static_cast<std::uint32_t>(std::max(0, to_physical(z.width, s.scale_factor))),
                static_cast<std::uint32_t>(std::max(0, to_physical(z.height, s.scale_factor)))};
    });
  }
  Outcome<void> set_fullscreen(bool on) override {
    return change("fullscreen", on ? "true" : "false", [on](WindowState& s) { s.fullscreen = on; });
  }
  Outcome<void> minimize() override {
    return change("minimize", "", [](WindowState&) {});
  }
  Outcome<void> maximize() override {
    return change("maximize", "", [](WindowState& s) { s.maximized = true; });
  }
  Outcome<void> unmaximize() override {
    return change("unmaximize", "", [](WindowState& s) { s.maximized = false; });
  }
  Outcome<void> start_move_drag() override {
    return change("move_drag", "", [](WindowState&) {});
  }
  Outcome<void> start_resize_drag(ResizeEdge edge) override {
    return change("resize_drag", std::string(edge_name(edge)), [](WindowState&) {});
  }
  Outcome<void> open_devtools() override {
    return change("devtools", "", [](WindowState&) {});
  }
  Outcome<void> set_shadow() override {
    auto done = change("shadow", "", [](WindowState&) {});
    // When logging and the failure checks pass, the call still reports UnsupportedPlatform.
    if (!done) return done;
    return quillon::fail(Error{"UnsupportedPlatform"});
  }
  Outcome<void> eval(const std::string& script) override {
    auto done = change("eval", script, [](WindowState&) {});
    if (done) {
      // The watcher is copied under the lock and called outside it, since it may call back into
      // the backend and the mutex is not recursive.
      std::function<void(const std::string&, const std::string&)> watch;
      {
        std::lock_guard lock(shared_->mutex);
        watch = shared_->eval_watch;
      }
      if (watch) watch(label_, script);
    }
    return done;
  }
  bool answer(ReplyId reply, const std::string& text) override {
    // Logged with the id in front, so reply 3 answered with "ok" records the argument "3 ok".
    return take_reply(reply, "answer", std::to_string(reply) + " " + text);
  }
  void release(ReplyId reply) override { take_reply(reply, "release", std::to_string(reply)); }

  Outcome<bool> is_fullscreen() override {
    return query<bool>("is_fullscreen", [](const WindowState& s) { return s.fullscreen; });
  }
  Outcome<bool> is_maximized() override {
    return query<bool>("is_maximized", [](const WindowState& s) { return s.maximized; });
  }
  Outcome<PhysicalSize> inner_size() override {
    return query<PhysicalSize>("inner_size", [](const WindowState& s) { return s.size; });
  }
  Outcome<double> scale_factor() override {
    return query<double>("scale_factor", [](const WindowState& s) { return s.scale_factor; });
  }
  Outcome<PhysicalPosition> outer_position() override {
    return query<PhysicalPosition>("outer_position", [](const WindowState& s) { return s.position; });
  }
  Outcome<PhysicalSize> outer_size() override {
    return query<PhysicalSize>("outer_size", [](const WindowState& s) { return s.size; });
  }
  Outcome<std::vector<Monitor>> available_monitors() override {
    return query<std::vector<Monitor>>("monitors", [this](const WindowState&) { return shared_->monitors; });
  }
  Outcome<std::optional<Monitor>> primary_monitor() override {
    return query<std::optional<Monitor>>("primary_monitor", [this](const WindowState&) {
      const auto& p = shared_->primary;
      return p && *p < shared_->monitors.size() ? std::optional(shared_->monitors[*p]) : std::nullopt;
    });
  }
  Outcome<std::string> url() override {
    return query<std::string>("url", [](const WindowState& s) { return s.url; });
  }

  bool alive() const override {
    std::lock_guard lock(shared_->mutex);
    return state() != nullptr;
  }

 private:
  // The live state of this window (not of a later one with the same label).
  WindowState* state() const {
    const auto it = shared_->windows.find(label_);
    if (it == shared_->windows.end() || it->second.generation != generation_ || !it->second.state.alive) {
      return nullptr;
    }
    return &it->second.state;
  }

  // The call is logged before any check, then a closed window wins over a scripted failure, and
  // apply runs only when both pass.
  Outcome<void> change(const std::string& op, std::string arg, const std::function<void(WindowState&)>& apply) {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back({label_, op, std::move(arg)});
    WindowState* s = state();
    if (!s) return quillon::fail(Error{"test: window " + label_ + " is closed"});
    if (shared_->failing.contains({label_, op})) return quillon::fail(failure(op));
    apply(*s);
    return {};
  }

  // Ends a pending reply of this window, recorded as call `op`; false when it is not pending.
  bool take_reply(ReplyId reply, const std::string& op, std::string arg) {
    std::lock_guard lock(shared_->mutex);
    const auto it = shared_->replies.find(reply);
    // A reply held by another label returns false and logs nothing.
    if (it == shared_->replies.end() || it->second != label_) return false;
    shared_->replies.erase(it);
    shared_->calls.push_back({label_, op, std::move(arg)});
    return true;
  }

  template <class T>
  Outcome<T> query(const std::string& op, const std::function<T(const WindowState&)>& read) {
    std::lock_guard lock(shared_->mutex);
    const WindowState* s = state();
    if (!s) return quillon::fail(Error{"test: window " + label_ + " is closed"});
    if (shared_->failing.contains({label_, op})) return quillon::fail(failure(op));
    return read(*s);
  }

  std::shared_ptr<TestBackend::Shared> shared_;
  std::string label_;
  std::uint64_t generation_;
};

}  // namespace

TestBackend::TestBackend() : shared_(std::make_shared<Shared>()) {}

TestBackend::~TestBackend() = default;

// ---- scripting

void TestBackend::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(shared_->mutex);
  shared_->monitors = std::move(monitors);
  shared_->primary = primary;
}

void TestBackend::set_default_scale_factor(double scale) {
  std::lock_guard lock(shared_->mutex);
  shared_->default_scale = scale;
}

void TestBackend::fail_builds(bool fail) {
  std::lock_guard lock(shared_->mutex);
  shared_->fail_builds = fail;
}

// Failures are keyed by label, so they also apply to later windows built with the same label.
void TestBackend::fail_call(const std::string& label, const std::string& op, bool fail) {
  std::lock_guard lock(shared_->mutex);
  if (fail) {
    shared_->failing.insert({label, op});
  } else {
    shared_->failing.erase({label, op});
  }
}

// Kills the window silently: no events are sent and pending replies stay, while its handles report
// it closed.
void TestBackend::set_gone(const std::string& label) {
  std::lock_guard lock(shared_->mutex);
  if (auto it = shared_->windows.find(label); it != shared_->windows.end()) it->second.state.alive = false;
}

void TestBackend::fail_shortcuts(bool fail) {
  std::lock_guard lock(shared_->mutex);
  shared_->fail_shortcuts = fail;
}

void TestBackend::fail_open_url(bool fail) {
  std::lock_guard lock(shared_->mutex);
  shared_->fail_open_url = fail;
}

// ---- simulation

namespace {
// Updates a live window's state; false when there is none.
bool update(TestBackend::Shared& shared, const std::string& label, const std::function<void(WindowState&)>& apply) {
  std::lock_guard lock(shared.mutex);
  const auto it = shared.windows.find(label);
  if (it == shared.windows.end() || !it->second.state.alive) return false;
  apply(it->second.state);
  return true;
}
}  // namespace

void TestBackend::move(const std::string& label, PhysicalPosition position) {
  // Capturing by reference holds because on_main() blocks until the job has run or been dropped.
  on_main([&] {
    if (update(*shared_, label, [&](WindowState& s) { s.position = position; })) {
      shared_->sink->on_window_event(label, Moved{position});
    }
  });
}

void TestBackend::resize(const std::string& label, PhysicalSize size) {
  on_main([&] {
    if (update(*shared_, label, [&](WindowState& s) { s.size = size; })) {
      shared_->sink->on_window_event(label, Resized{size});
    }
  });
}

void TestBackend::focus_changed(const std::string& label, bool focused) {
  // No window check: the event reaches the sink even for an unknown label.
  on_main([&] { shared_->sink->on_window_event(label, Focused{focused}); });
}

void TestBackend::change_scale(const std::string& label, double scale) {
  on_main([&] {
    PhysicalSize size;
    // Only the scale changes; the event carries the unchanged physical size.
    if (update(*shared_, label, [&](WindowState& s) {
          s.scale_factor = scale;
          size = s.size;
        })) {
      shared_->sink->on_window_event(label, ScaleFactorChanged{scale, size});
    }
  });
}

// Does what TestWindow::close() does, but reports the events within this call rather than from a
// later job.
void TestBackend::request_close(const std::string& label) {
  on_main([&] {
    if (update(*shared_, label, [&](WindowState& s) {
          s.alive = false;
          shared_->release_replies(label);
        })) {
      shared_->sink->on_window_event(label, CloseRequested{});
      shared_->sink->on_window_event(label, Destroyed{});
    }
  });
}

void TestBackend::load_page(const std::string& label, const std::string& url) {
  on_main([&] {
    // A new document invalidates the old one's pending replies; the commit is reported before the
    // page load.
    if (update(*shared_, label, [&](WindowState& s) {
          s.url = url;
          shared_->release_replies(label);
        })) {
      shared_->sink->on_document_committed(label);
      shared_->sink->on_page_load(label, url);
    }
  });
}

void TestBackend::post_message(const std::string& label, const std::string& text, std::optional<std::string> origin) {
  // Reply id 0 marks a message that expects no reply.
  on_main([&] { deliver(label, text, std::move(origin), 0); });
}

ReplyId TestBackend::post_with_reply(const std::string& label, const std::string& text,
                                     std::optional<std::string> origin) {
  ReplyId reply = 0;
  {
    std::lock_guard lock(shared_->mutex);
    // Ids start at 1 and the reply is registered before delivery, so the sink can answer it from
    // inside on_ipc_message.
    reply = ++shared_->last_reply;
    shared_->replies.emplace(reply, label);
  }
  on_main([&] { deliver(label, text, std::move(origin), reply); });
  return reply;
}

void TestBackend::deliver(const std::string& label, const std::string& text, std::optional<std::string> origin,
                          ReplyId reply) {
  // Without an explicit origin the window's current url is used, and an unknown label gives an
  // empty origin; liveness is not checked.
  if (!origin) {
    std::lock_guard lock(shared_->mutex);
    const auto it = shared_->windows.find(label);
    origin = it == shared_->windows.end() ? "" : it->second.state.url;
  }
  shared_->sink->on_ipc_message(label, *origin, text, reply);
}

void TestBackend::navigate_external(const std::string& label, const std::string& url) {
  on_main([&] { shared_->sink->on_external_navigation(label, url); });
}

void TestBackend::request_end(const std::string& cause) {
  on_main([&] { shared_->sink->on_end_requested(cause); });
}

// The lookup is by the exact registered string, not by shortcut_combination(); false means no such
// shortcut or a loop that has ended.
bool TestBackend::fire_shortcut(const std::string& accelerator) {
  bool fired = false;
  on_main([&] {
    std::function<void()> handler;
    {
      std::lock_guard lock(shared_->mutex);
      const auto it = shared_->shortcuts.find(accelerator);
      if (it == shared_->shortcuts.end()) return;
      // Copied and run outside the lock, so the handler may register or remove shortcuts itself.
      handler = it->second;
    }
    fired = true;
    handler();
  });
  return fired;
}

// ---- inspection

std::vector<WindowCall> TestBackend::calls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->calls;
}

std::vector<WindowCall> TestBackend::calls(const std::string& label) const {
  std::vector<WindowCall> result;
  for (auto& call : calls()) {
    if (call.label == label) result.push_back(std::move(call));
  }
  return result;
}

std::vector<std::string> TestBackend::ops(const std::string& label) const {
  std::vector<std::string> result;
  for (auto& call : calls(label)) result.push_back(std::move(call.op));
  return result;
}

std::vector<std::string> TestBackend::evals(const std::string& label) const {
  std::vector<std::string> result;
  for (auto& call : calls(label)) {
    if (call.op == "eval") result.push_back(std::move(call.arg));
  }
  return result;
}

std::vector<ReplyId> TestBackend::pending_replies(const std::string& label) const {
  std::lock_guard lock(shared_->mutex);
  std::vector<ReplyId> out;
  for (const auto& [reply, owner] : shared_->replies) {
    if (owner == label) out.push_back(reply);
  }
  return out;
}

// Each returned payload is the text between head and the final ')'; scripts for other events or
// without a closing ')' are skipped.
std::vector<std::string> TestBackend::event_payloads(const std::string& label, std::string_view event) const {
  // The dispatch script of an empty payload, less its closing parenthesis.
  const std::string empty;
  std::string head = detail::dispatch_script(event, &empty);
  head.pop_back();
  std::vector<std::string> out;
  for (auto& script : evals(label)) {
    if (script.starts_with(head) && script.ends_with(')')) {
      out.push_back(script.substr(head.size(), script.size() - head.size() - 1));
    }
  }
  return out;
}

void TestBackend::watch_evals(std::function<void(const std::string& label, const std::string& script)> watch) {
  std::lock_guard lock(shared_->mutex);
  shared_->eval_watch = std::move(watch);
}

// Clears only the log; window states, replies and shortcuts stay.
void TestBackend::clear_calls() {
  std::lock_guard lock(shared_->mutex);
  shared_->calls.clear();
}

// Returns the latest build for the label even after it has been closed, with alive false.
std::optional<WindowState> TestBackend::window(const std::string& label) const {
  std::lock_guard lock(shared_->mutex);
  const auto it = shared_->windows.find(label);
  if (it == shared_->windows.end()) return std::nullopt;
  return it->second.state;
}

std::vector<std::pair<std::string, std::string>> TestBackend::message_boxes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->boxes;
}

std::vector<std::string> TestBackend::opened_urls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->opened;
}

std::vector<std::string> TestBackend::shortcuts() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> result;
  for (const auto& [accelerator, handler] : shared_->shortcuts) result.push_back(accelerator);
  return result;
}

std::vector<std::string> TestBackend::user_scripts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->user_scripts;
}

bool TestBackend::on_main(std::function<void()> fn) {
  // Run inline on the main thread, since waiting there for the loop's own job would block forever.
  if (is_main_thread()) {
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // If the loop ends first, the job is destroyed unrun with its promise, and get() then throws a
  // future_error.
  if (!post([&fn, done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // the loop ended before the job ran
  }
}

void TestBackend::wait_idle() {
  // Jobs may post further jobs; a bounded number of rounds.
  for (int round = 0; round < 1000; ++round) {
    // The empty job runs after every job queued before it; a false result means the loop has
    // ended.
    if (!on_main([] {})) return;
    std::lock_guard lock(shared_->mutex);
    if (shared_->queue.empty()) return;
  }
}

// ---- AppBackend

Outcome<void> TestBackend::init(const AppConfig&, std::vector<std::string> user_scripts, BackendSink* sink) {
  std::lock_guard lock(shared_->mutex);
  // The calling thread becomes the main thread for on_main() and is_main_thread().
  shared_->main_id = std::this_thread::get_id();
  shared_->user_scripts = std::move(user_scripts);
  shared_->sink = sink;
  return {};
}

// Rebuilding a label replaces its slot with a new generation, so older handles report closed, but
// replies pending for the label are kept.
Outcome<std::shared_ptr<WindowBackend>> TestBackend::build_window(const WindowConfig& config) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->fail_builds) return quillon::fail(Error{"test: build failed"});
  const double scale = shared_->default_scale;
  WindowState state;
  state.config = config;
  state.visible = config.visible;
  state.fullscreen = config.fullscreen;
  state.title = config.title;
  state.scale_factor = scale;
  if (config.position) {
    state.position = {to_physical(config.position->x, scale), to_physical(config.position->y, scale)};
  }
  // Sizes are scaled like set_size(): the default 800x600 at scale 2 becomes 1600x1200.
  const LogicalSize inner = config.inner_size.value_or(LogicalSize{800, 600});
  state.size = {static_cast<std::uint32_t>(std::max(0, to_physical(inner.width, scale))),
                static_cast<std::uint32_t>(std::max(0, to_physical(inner.height, scale)))};
  state.url = std::string(kAppOrigin) + config.page;
  const std::uint64_t generation = ++shared_->generations;
  shared_->windows[config.label] = Shared::Slot{generation, std::move(state)};
  return std::shared_ptr<WindowBackend>(std::make_shared<TestWindow>(shared_, config.label, generation));
}

bool TestBackend::is_main_thread() const { return shared_->main_id.load() == std::this_thread::get_id(); }

bool TestBackend::post(std::function<void()> fn) { return shared_->post(std::move(fn)); }

int TestBackend::run() {
  auto& s = *shared_;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(s.mutex);
      // quitting is checked before the queue, so jobs still queued at quit are never run.
      s.wake.wait(lock, [&] { return s.quitting || !s.queue.empty(); });
      if (s.quitting) break;
      job = std::move(s.queue.front());
      s.queue.pop_front();
    }
    // Jobs run without the lock so they may post further jobs or call back into the backend.
    job();
  }
  std::deque<std::function<void()>> dropped;
  int code = 0;
  {
    std::lock_guard lock(s.mutex);
    s.ended = true;
    dropped.swap(s.queue);
    code = s.code;
  }
  return code;  // `dropped` is destroyed unrun, outside the lock
}

void TestBackend::quit(int code) {
  {
    std::lock_guard lock(shared_->mutex);
    // Only the first quit sets the exit code; later calls change nothing.
    if (shared_->quitting) return;
    shared_->quitting = true;
    shared_->code = code;
  }
  shared_->wake.notify_all();
}

// The same for every spelling: "CmdOrCtrl+Shift+k" and "Shift+Ctrl+K" are
// both "Ctrl+Shift+K". As on X11, the key may carry modifiers of its own in
// angle brackets ("Ctrl+<Alt>i"), and NumLock ("<Mod2>") and the release flag
// grab nothing of their own ("Ctrl+<Mod2>1" is "Ctrl+1").
Outcome<std::string> TestBackend::shortcut_combination(const std::string& accelerator) const {
  std::vector<std::string> parts;
  // Splits on every '+': "Ctrl+Shift+k" gives Ctrl, Shift and the key k.
  for (std::size_t start = 0;;) {
    const auto plus = accelerator.find('+', start);
    parts.emplace_back(accelerator.substr(start, plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  std::string key = parts.back();
  parts.pop_back();
  // Bracketed modifiers are peeled off the key one by one until it no longer starts with '<'.
  while (key.starts_with('<')) {
    const auto close = key.find('>');
    if (close == std::string::npos) return quillon::fail(Error{"cannot understand the accelerator " + accelerator});
    const std::string modifier = key.substr(1, close - 1);
    key.erase(0, close + 1);
    if (modifier == "Ctrl" || modifier == "Control" || modifier == "Primary") {
      parts.emplace_back("Ctrl");
    } else if (modifier == "Alt" || modifier == "Mod1") {
      parts.emplace_back("Alt");
    } else if (modifier == "Shift") {
      parts.emplace_back("Shift");
    } else if (modifier != "Mod2" && modifier != "Release") {
      return quillon::fail(Error{"cannot understand the accelerator " + accelerator});
    }
  }
  // Only one-character keys are uppercased; longer names such as F5 are kept as written.
  if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  for (auto& modifier : parts) {
    // Outer modifiers outside these aliases, such as Super, are kept as written rather than
    // rejected.
    if (modifier == "CmdOrCtrl" || modifier == "CommandOrControl" || modifier == "Control") modifier = "Ctrl";
  }
  // Sorting and removing repeats fixes the order: "Shift+CmdOrCtrl+<Control>k" collects Shift,
  // Ctrl and Ctrl, and ends as "Ctrl+Shift+K".
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
  std::string text;
  for (const auto& modifier : parts) text += modifier + "+";
  return text + key;
}

Outcome<void> TestBackend::register_shortcut(const std::string& accelerator, std::function<void()> handler) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->fail_shortcuts) return quillon::fail(Error{"test: shortcut " + accelerator + " failed"});
  // Stored under the raw string, so registering it again replaces the earlier handler.
  shared_->shortcuts[accelerator] = std::move(handler);
  return {};
}

Outcome<void> TestBackend::unregister_shortcut(const std::string& accelerator) {
  std::lock_guard lock(shared_->mutex);
  // Removing a shortcut that is not registered fails instead of doing nothing.
  if (shared_->shortcuts.erase(accelerator) == 0) return quillon::fail(Error{"test: no shortcut " + accelerator});
  return {};
}

void TestBackend::message_box(const std::string& title, const std::string& text) {
  std::lock_guard lock(shared_->mutex);
  shared_->boxes.emplace_back(title, text);
}

Outcome<void> TestBackend::open_with_system(const std::string& url) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->fail_open_url) return quillon::fail(Error{"test: open " + url + " failed"});
  shared_->opened.push_back(url);
  return {};
}

}  // namespace quillon::framework::testing
