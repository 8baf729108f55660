/*
 * Window and MainWindow reach a shared WindowBackend through two helpers. Each handle holds only a
 * weak pointer to the AppCore. Every operation first locks that pointer and checks that the
 * backend is still the live window of its label, so calls on a closed or replaced window fail with
 * the same "does not exist" error. change performs a mutation at once on the main thread, or
 * queues it from other threads; the queued job checks liveness again before running. query calls
 * the backend directly on the calling thread. answer and emit lock the core again inside their
 * queued operation, because the core may have ended before the job runs.
 */
#include "quillon/framework/window.hpp"

#include <functional>

#include "core.hpp"
#include "quillon/framework/main_thread.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework {

namespace {

using Backend = std::shared_ptr<WindowBackend>;

// This is the failure for both a vanished app and a window that is no longer live, whether it was
// closed or its label was reused by a newer window.
Error gone(const WindowBackend& backend) { return Error{"window `" + backend.label() + "` does not exist"}; }

// A change runs on the main thread, in call order: there at once, answering
// with its outcome; asked from elsewhere it is queued and its failure logged.
// A task that needs the outcome runs the change through Window::on_main.
Outcome<void> change(const std::weak_ptr<AppCore>& app, const Backend& backend, const char* what,
                 std::function<Outcome<void>(WindowBackend&)> op) {
  auto core = app.lock();
  if (!core || !core->is_live(*backend)) return quillon::fail(gone(*backend));
  if (core->backend().is_main_thread()) return op(*backend);
  // The job captures the core's shared pointer, which keeps the core alive until the job runs. It
  // checks liveness again because the window may close between posting and running; a job for a
  // closed window is silently dropped.
  const bool posted = core->backend().post([core, backend, what, op = std::move(op)] {
    if (!core->is_live(*backend)) return;
    if (auto result = op(*backend); !result) {
      QLOG_ERROR(log::target(detail::kLogTarget), "Failed to {} window `{}`: {}", what, backend->label(),
                 result.error().message);
    }
  });
  // If post refuses the job because the loop has ended, the operation never runs.
  if (!posted) return quillon::fail(main_thread::loop_ended());
  // Off the main thread, success only means the change was queued; a later failure is only logged.
  return {};
}

// On the main thread, where the view exists. `op`: a member function of the
// backend, or a callable taking it.
template <class T, class Op>
Outcome<T> query(const std::weak_ptr<AppCore>& app, const Backend& backend, Op op) {
  // This does no thread switch, so the caller must already be on the main thread. std::invoke
  // accepts either a member-function pointer or a lambda as `op`.
  auto core = app.lock();
  if (!core || !core->is_live(*backend)) return quillon::fail(gone(*backend));
  return std::invoke(op, *backend);
}

}  // namespace

Window::Window(std::shared_ptr<WindowBackend> backend, std::weak_ptr<AppCore> app)
    : backend_(std::move(backend)), app_(std::move(app)) {}

const std::string& Window::label() const { return backend_->label(); }

// A null core gives a null backend pointer.
AppBackend* Window::main_backend(AppCore* core) { return core ? &core->backend() : nullptr; }

Outcome<void> Window::live_in(const AppCore& core) const {
  if (!core.is_live(*backend_)) return quillon::fail(gone(*backend_));
  return {};
}

// This fails only when the core is gone; a closed window still returns its app.
Outcome<App> Window::app() const {
  auto core = app_.lock();
  if (!core) return quillon::fail(gone(*backend_));
  return App(std::move(core));
}

Outcome<void> Window::show() {
  return change(app_, backend_, "show", [](WindowBackend& b) { return b.show(); });
}
Outcome<void> Window::hide() {
  return change(app_, backend_, "hide", [](WindowBackend& b) { return b.hide(); });
}
Outcome<void> Window::set_focus() {
  return change(app_, backend_, "focus", [](WindowBackend& b) { return b.set_focus(); });
}
Outcome<void> Window::close() {
  return change(app_, backend_, "close", [](WindowBackend& b) { return b.close(); });
}
Outcome<void> Window::set_title(const std::string& title) {
  return change(app_, backend_, "set the title of", [title](WindowBackend& b) { return b.set_title(title); });
}
Outcome<void> Window::set_position(LogicalPosition position) {
  return change(app_, backend_, "set the position of", [position](WindowBackend& b) { return b.set_position(position); });
}
Outcome<void> Window::set_size(LogicalSize inner_size) {
  return change(app_, backend_, "set the size of", [inner_size](WindowBackend& b) { return b.set_size(inner_size); });
}
Outcome<void> Window::set_fullscreen(bool fullscreen) {
  return change(app_, backend_, "set fullscreen on", [fullscreen](WindowBackend& b) { return b.set_fullscreen(fullscreen); });
}
Outcome<void> Window::minimize() {
  return change(app_, backend_, "minimize", [](WindowBackend& b) { return b.minimize(); });
}
Outcome<void> Window::maximize() {
  return change(app_, backend_, "maximize", [](WindowBackend& b) { return b.maximize(); });
}
Outcome<void> Window::unmaximize() {
  return change(app_, backend_, "unmaximize", [](WindowBackend& b) { return b.unmaximize(); });
}
// A drag is started through query, so it runs on the calling thread and returns the backend's own
// outcome instead of being queued.
Outcome<void> MainWindow::start_dragging() { return query<void>(app_, backend_, &WindowBackend::start_move_drag); }
Outcome<void> MainWindow::start_resize_dragging(ResizeEdge edge) {
  return query<void>(app_, backend_, [edge](WindowBackend& b) { return b.start_resize_drag(edge); });
}
Outcome<void> Window::open_devtools() {
  return change(app_, backend_, "open the developer tools of", [](WindowBackend& b) { return b.open_devtools(); });
}
Outcome<void> MainWindow::set_shadow() {
  // Asked for its answer (the caller logs an unsupported platform).
  return query<void>(app_, backend_, &WindowBackend::set_shadow);
}
Outcome<void> Window::eval(const std::string& script) {
  return change(app_, backend_, "evaluate a script in", [script](WindowBackend& b) { return b.eval(script); });
}
Outcome<void> Window::answer(CallbackId id, Json value) {
  return change(app_, backend_, "answer a call of",
                [app = app_, id, value = std::move(value)](WindowBackend& b) -> Outcome<void> {
                  // The lambda holds its own copy of the weak pointer and locks it when the queued
                  // job runs, because the core may have ended after change checked it.
                  auto core = app.lock();
                  if (!core) return quillon::fail(gone(b));
                  return core->answer_here(b, id, value);
                });
}

Outcome<bool> MainWindow::is_fullscreen() const { return query<bool>(app_, backend_, &WindowBackend::is_fullscreen); }
Outcome<bool> MainWindow::is_maximized() const { return query<bool>(app_, backend_, &WindowBackend::is_maximized); }
Outcome<PhysicalSize> MainWindow::inner_size() const {
  return query<PhysicalSize>(app_, backend_, &WindowBackend::inner_size);
}
Outcome<double> MainWindow::scale_factor() const { return query<double>(app_, backend_, &WindowBackend::scale_factor); }
Outcome<PhysicalPosition> MainWindow::outer_position() const {
  return query<PhysicalPosition>(app_, backend_, &WindowBackend::outer_position);
}
Outcome<PhysicalSize> MainWindow::outer_size() const {
  return query<PhysicalSize>(app_, backend_, &WindowBackend::outer_size);
}
Outcome<std::vector<Monitor>> MainWindow::available_monitors() const {
  return query<std::vector<Monitor>>(app_, backend_, &WindowBackend::available_monitors);
}
Outcome<std::string> MainWindow::url() const { return query<std::string>(app_, backend_, &WindowBackend::url); }

Outcome<std::optional<Monitor>> MainWindow::primary_monitor() const {
  return query<std::optional<Monitor>>(app_, backend_, [](WindowBackend& backend) -> Outcome<std::optional<Monitor>> {
    auto primary = backend.primary_monitor();
    // An error or a named monitor is returned as is; only an empty answer leads to the fallback
    // search.
    if (!primary || primary->has_value()) return primary;
    // The system names none: the monitor holding the origin, else the first.
    auto monitors = backend.available_monitors();
    if (!monitors) return quillon::fail(std::move(monitors).error());
    if (monitors->empty()) return std::optional<Monitor>();
    for (const auto& m : *monitors) {
      // Edges are computed in 64-bit arithmetic. A monitor at (-1920, 0) sized 1920x1080 has right
      // = 0, so it does not hold the origin. A monitor at (0, 0) of the same size does hold it and
      // is chosen.
      const std::int64_t right = std::int64_t{m.position.x} + m.size.width;
      const std::int64_t bottom = std::int64_t{m.position.y} + m.size.height;
      if (m.position.x <= 0 && m.position.y <= 0 && right > 0 && bottom > 0) return std::optional<Monitor>(m);
    }
    // No monitor covers the origin, so the first listed monitor is used.
    return std::optional<Monitor>(monitors->front());
  });
}

// `payload` is JSON text that is safe inside a script.
Outcome<void> Window::emit_text(std::string_view event, std::string payload) {
  // The name is checked before anything is queued, so a bad name fails right away on any thread.
  if (!valid_event_name(event)) return quillon::fail(Error{"invalid event name `" + std::string(event) + "`"});
  // A copy of the handle goes into the job, so emit_here gets this window as its target and the
  // job can lock the core itself.
  Window self = *this;
  return change(app_, backend_, "emit an event to",
                [self, event = std::string(event), payload = std::move(payload)](WindowBackend&) -> Outcome<void> {
                  auto core = self.app_.lock();
                  if (!core) return quillon::fail(gone(self.backend()));
                  return core->emit_here({self}, event, payload);
                });
}

Outcome<void> Window::emit(std::string_view event, const Json& payload) {
  // A Json payload is dumped in script form. A JsonText payload (below) is made script-safe. Both
  // then follow the same path.
  return emit_text(event, json::dump_for_script(payload));
}

Outcome<void> Window::emit(std::string_view event, JsonText text) {
  return emit_text(event, json::script_safe(std::move(text.text)));
}

void Window::listen_once(const std::string& event, std::function<void(std::optional<std::string>)> handler) {
  // When the core is gone nothing is registered, and the table adds a listener only while this
  // backend is live.
  if (auto core = app_.lock()) core->add_once_listener(*backend_, event, std::move(handler));
}

void Window::on_window_event(std::function<void(MainWindow&, const WindowEvent&)> handler) {
  if (auto core = app_.lock()) core->add_window_handler(*backend_, std::move(handler));
}

}  // namespace quillon::framework
