// "plugin:window|...": pages move, size and switch their own window, or
// another one named by `label`.
#include "modules.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework::detail {

namespace {

// A command whose own arguments have been read, run on its target window.
using Action = std::function<Outcome<Json>(MainWindow&)>;
// Reads a command's own arguments (those before `label`).
using Reader = std::function<Result<Action>(const InvokeMessage&)>;
using Command = Placed<RunOn::Main, std::function<Result<Json>(const Invoke&, AppCore&)>>;

// The window a command acts on: the one named by `label`, else the caller.
Result<Window> target_window(AppCore& core, const Invoke& invoke) {
  // A `label` of the wrong type fails the command, and a missing `label` targets the calling
  // window.
  auto label = Args(invoke.message).optional<std::string>("label");
  if (!label) return quillon::fail(label.error());
  if (!*label) return invoke.window;
  // A label that names no open window rejects the command with that label in the text.
  auto window = core.find_window(**label);
  if (!window) return quillon::fail("window `" + **label + "` does not exist");
  return *window;
}

// A command reads its own arguments, then finds its window, then acts on it.
Command command(Reader read) {
  // The command's own arguments are read before `label` is looked up, so a bad argument is
  // reported even when the label also names no window. Each of the three steps stops at its first
  // error and rejects with that error's text.
  return on_main(std::function([read = std::move(read)](const Invoke& invoke, AppCore& core) -> Result<Json> {
    auto action = read(invoke.message);
    if (!action) return quillon::fail(action.error());
    auto window = target_window(core, invoke);
    if (!window) return quillon::fail(window.error());
    MainWindow view = core.main_app().view(std::move(*window));
    auto result = (*action)(view);
    // The action's error carries a message, and only that message reaches the page.
    if (!result) return quillon::fail(result.error().message);
    return std::move(*result);
  }));
}

// Commands that return nothing answer the page with JSON null.
Outcome<Json> null_or_error(const Outcome<void>& done) {
  if (!done) return quillon::fail(done.error());
  return Json(nullptr);
}

// Answers with the queried value turned into JSON; any T used here must convert to Json.
template <class T>
Outcome<Json> value_or_error(const Outcome<T>& value) {
  if (!value) return quillon::fail(value.error());
  return Json(*value);
}

// Only a drag that started is logged; a failed one just rejects with its error.
Outcome<Json> drag_started(const Window& window, const Outcome<void>& started, std::string_view what) {
  if (started) QLOG_DEBUG(log::target(kLogTarget), "Window `{}` started a {} drag", window.label(), what);
  return null_or_error(started);
}

// A command without arguments of its own.
Command plain(Action action) {
  // The reader ignores the message and hands out a copy of the same action on every call.
  return command([action = std::move(action)](const InvokeMessage&) -> Result<Action> { return action; });
}

// A command with one argument of its own.
template <class T>
Command with_arg(std::string_view key, Result<T> (*read)(const Json&),
                 std::function<Outcome<Json>(MainWindow&, const T&)> run) {
  // The key is kept as a string_view, so it must outlive the table; every key given here is a
  // string literal.
  return command([key, read, run = std::move(run)](const InvokeMessage& message) -> Result<Action> {
    auto value = Args(message).get(key, read);
    if (!value) return quillon::fail(value.error());
    // The argument is read once per call and moved into the action, which passes it to `run` with
    // the target window.
    return Action([run, value = std::move(*value)](MainWindow& window) { return run(window, value); });
  });
}

// Accepts only a string equal to the name of one of the kResizeEdges. Any other string fails with
// a message that lists every valid name, each in backticks and separated by ", ".
Result<ResizeEdge> read_edge(const Json& node) {
  auto name = json::read_string(node);
  if (!name) return quillon::fail(name.error());
  std::string expected;
  // The list of names is built up during the same loop, and it is used only when no name matches.
  for (const ResizeEdge edge : kResizeEdges) {
    if (*name == edge_name(edge)) return edge;
    expected += std::string(expected.empty() ? "" : ", ") + "`" + std::string(edge_name(edge)) + "`";
  }
  return quillon::fail(json::at(node, "unknown variant `" + *name + "`, expected one of " + expected));
}

// A function-local static, so the table is built once, on the first dispatch, and C++ makes that
// first build thread-safe.
const Commands<AppCore&>& commands() {
  static const Commands<AppCore&> table = {
      {"start_dragging", plain([](MainWindow& w) { return drag_started(w, w.start_dragging(), "move"); })},
      {"start_resize_dragging", with_arg<ResizeEdge>("direction", read_edge,
                                                     [](MainWindow& w, const ResizeEdge& edge) {
                                                       // The log text is the edge's name followed by "
                                                       // resize".
                                                       return drag_started(w, w.start_resize_dragging(edge),
                                                                           std::string(edge_name(edge)) + " resize");
                                                     })},
      {"minimize", plain([](MainWindow& w) { return null_or_error(w.minimize()); })},
      {"maximize", plain([](MainWindow& w) { return null_or_error(w.maximize()); })},
      {"unmaximize", plain([](MainWindow& w) { return null_or_error(w.unmaximize()); })},
      {"toggle_maximize", plain([](MainWindow& w) -> Outcome<Json> {
         // If the maximized state cannot be read, the command rejects and leaves the window as it
         // was; otherwise it does the opposite of the current state.
         auto maximized = w.is_maximized();
         if (!maximized) return quillon::fail(maximized.error());
         return null_or_error(*maximized ? w.unmaximize() : w.maximize());
       })},
      {"is_maximized", plain([](MainWindow& w) { return value_or_error(w.is_maximized()); })},
      {"set_fullscreen", with_arg<bool>("fullscreen", json::read_bool,
                                        [](MainWindow& w, const bool& on) { return null_or_error(w.set_fullscreen(on)); })},
      {"is_fullscreen", plain([](MainWindow& w) { return value_or_error(w.is_fullscreen()); })},
      {"set_title", with_arg<std::string>("title", json::read_string,
                                          [](MainWindow& w, const std::string& t) { return null_or_error(w.set_title(t)); })},
      {"show", plain([](MainWindow& w) { return null_or_error(w.show()); })},
      {"hide", plain([](MainWindow& w) { return null_or_error(w.hide()); })},
      {"close", plain([](MainWindow& w) { return null_or_error(w.close()); })},
      {"set_focus", plain([](MainWindow& w) { return null_or_error(w.set_focus()); })},
      {"inner_size", plain([](MainWindow& w) -> Outcome<Json> {
         // The size is answered as an object with "width" and "height".
         auto size = w.inner_size();
         if (!size) return quillon::fail(size.error());
         return Json{{"width", size->width}, {"height", size->height}};
       })},
      {"outer_position", plain([](MainWindow& w) -> Outcome<Json> {
         // The position is answered as an object with "x" and "y".
         auto position = w.outer_position();
         if (!position) return quillon::fail(position.error());
         return Json{{"x", position->x}, {"y", position->y}};
       })},
      {"scale_factor", plain([](MainWindow& w) { return value_or_error(w.scale_factor()); })},
  };
  // Callers get a reference to the one static table and never a copy.
  return table;
}

}  // namespace

// Every window command goes through the same table, with `core` passed to the handler.
void window_module(AppCore& core, Invoke& invoke) { commands().dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
