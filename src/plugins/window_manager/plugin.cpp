/*
 * Registers the window_manager plugin. initialize hands the layouts manager, the page-loaded
 * events and a fresh last-focused label to the app. extend_api dispatches each command through
 * kCommands, with a PluginState holding the shared manager and events. Commands parse their
 * arguments from the invoke message, reach the calling window's main thread through on_main when
 * they need window or monitor data, update the manager, and start window builds in tasks that
 * nothing awaits. Most commands answer with empty JSON on success, or with an error text.
 */
#include "plugin.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "api.hpp"
#include "log.hpp"
#include "managed_window.hpp"
#include "quillon/framework/gcc12_coroutines.hpp"
#include "window_events.hpp"

namespace quillon::plugins::window_manager {

namespace {

using framework::Invoke;
using framework::Json;
using CommandResult = Result<Json, std::string>;

// What the commands work on; a body that needs only the manager takes it.
struct PluginState {
  std::shared_ptr<WindowLayoutsManager> manager;
  std::shared_ptr<PageLoadedEvents> events;
  // Lets a body that takes WindowLayoutsManager& receive the state; manager must not be null.
  operator WindowLayoutsManager&() const { return *manager; }
};

std::int64_t now_ms() {
  using namespace std::chrono;
  // Milliseconds of the system clock since its epoch; create_window uses it as the first number to
  // try for a new label.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void log_window_failure(std::string_view what, const framework::Outcome<void>& result) {
  if (!result) QLOG_ERROR(logger(), "{}: error: {}", what, result.error().message);
}

asio::awaitable<void> build_window_task(framework::App app, WindowProps props) {
  (void)co_await build_managed_window(app, props);  // failures are logged there
}

// Starts the build in a task of its own; nothing waits for it.
void spawn_window_build(framework::App app, WindowProps props) {
  // The task owns app and props, so the command can return before the window exists.
  framework::spawn([app = std::move(app), props = std::move(props)](framework::AbortToken) {
    return build_window_task(app, props);
  });
}

// GCC 12: see gcc12_coroutines.hpp (a false warning on asio's frame).
QUILLON_GCC12_FRAME_BEGIN
asio::awaitable<CommandResult> create_window(const Invoke& invoke, const PluginState& state) {
  // Argument errors go back to the page as the command's error text.
  auto given = framework::Args(invoke.message).get("optionalWindowProps", read_optional_window_props);
  if (!given) co_return fail(std::move(given).error());
  QLOG_INFO(logger(), "create_window: {}", debug_text(*given));
  const std::int64_t now = now_ms();
  // GCC 12: see gcc12_coroutines.hpp (made before the co_await).
  auto derive = invoke.window.on_main<WindowProps>(
      [given = *given, now](framework::MainWindow& window) { return derive_window_props(window, given, now); });
  // The calling window's geometry is read on the main thread, and any failure there fails the
  // command with its message.
  auto derived = co_await std::move(derive);
  if (!derived) co_return fail(std::move(derived).error().message);
  auto app = invoke.window.app();
  if (!app) co_return fail(std::move(app).error().message);
  // A label given by the page is kept as it is and replaces any stored props with that label.
  // Without one, labels are tried from window-<now> upwards.
  const auto derived_number = given->label ? std::nullopt : std::optional<std::int64_t>(now);
  WindowProps props =
      state.manager->put_new_window_props(std::move(derived).value(), derived_number,
                                          [&app](const std::string& label) { return app->get_window(label).has_value(); });
  // The command answers before the window is built, so a build failure reaches only the log.
  spawn_window_build(std::move(app).value(), std::move(props));
  co_return Json();
}
QUILLON_GCC12_FRAME_END

asio::awaitable<CommandResult> open_window(const Invoke& invoke, const PluginState& state) {
  auto props = framework::Args(invoke.message).get("windowProps", read_window_props);
  if (!props) co_return fail(std::move(props).error());
  QLOG_INFO(logger(), "open_window: {}", debug_text(*props));
  // The monitors are read on the calling window's main thread, in logical pixels.
  auto snapshot = co_await invoke.window.on_main<MonitorSnapshot>(snapshot_monitors);
  if (!snapshot) co_return fail(std::move(snapshot).error().message);
  auto app = invoke.window.app();
  if (!app) co_return fail(std::move(app).error().message);
  // Props are stored here only when their position had to be moved. A window already on screen is
  // built from its props unchanged, and they are not stored.
  if (validate_window_position(*props, *snapshot)) state.manager->put_window_props(*props);
  spawn_window_build(std::move(app).value(), std::move(props).value());
  co_return Json();
}

// The window calls below run on the main thread, where they answer with their
// outcome, so that a failure is logged as such.
asio::awaitable<CommandResult> show_window(const Invoke& invoke, const PluginState&) {
  auto label = framework::Args(invoke.message).get<std::string>("label");
  if (!label) co_return fail(std::move(label).error());
  QLOG_INFO(logger(), "show_window: {}", *label);
  auto app = invoke.window.app();
  if (!app) co_return fail(std::move(app).error().message);
  auto window = app->get_window(*label);
  // An unknown label is not an error: the command succeeds without doing anything.
  if (!window) co_return Json();
  // GCC 12: see gcc12_coroutines.hpp (made before the co_await).
  auto show = window->on_main<void>([app = *app](framework::MainWindow& w) {
    // show_and_focus logs its own failures, so the closure always reports success.
    show_and_focus(app, w);
    return framework::Outcome<void>{};
  });
  const auto shown = co_await std::move(show);
  log_window_failure("Failed to show window", shown);
  co_return Json();
}

asio::awaitable<CommandResult> close_window(const Invoke& invoke, const PluginState& state) {
  const framework::Window& window = invoke.window;
  QLOG_INFO(logger(), "close_window: {}", window.label());
  // The props are dropped under the close rule before the close is attempted, and they stay
  // dropped if closing fails.
  state.manager->remove_window_props(window.label());
  // Closes the invoking window; the command takes no label.
  auto close = window.on_main<void>([](framework::MainWindow& w) { return w.close(); });
  const auto closed = co_await std::move(close);
  log_window_failure("Failed to close window", closed);
  co_return Json();
}

asio::awaitable<CommandResult> get_current_layout(const Invoke& invoke, const PluginState& state) {
  auto snapshot = co_await invoke.window.on_main<MonitorSnapshot>(snapshot_monitors);
  if (!snapshot) co_return fail(std::move(snapshot).error().message);
  // Validation may move windows and schedule a delayed save of the corrected layout.
  auto layout = state.manager->validated_current_layout(*snapshot);
  if (!layout) co_return fail(std::string(kMissingLayoutText));
  co_return to_json_value(*layout);
}

asio::awaitable<CommandResult> set_title(const Invoke& invoke, const PluginState& state) {
  auto title = framework::Args(invoke.message).get<std::string>("title");
  if (!title) co_return fail(std::move(title).error());
  const framework::Window& window = invoke.window;
  // GCC 12: see gcc12_coroutines.hpp (made before the co_await).
  auto retitle = window.on_main<void>([title = *title](framework::MainWindow& w) { return w.set_title(title); });
  const auto retitled = co_await std::move(retitle);
  log_window_failure("Failed to set title", retitled);
  // The stored title changes even when the window refused the new one.
  state.manager->set_window_title(window.label(), *title);
  co_return Json();
}

CommandResult set_url(const Invoke& invoke, WindowLayoutsManager& manager) {
  auto url = framework::Args(invoke.message).get<std::string>("url");
  if (!url) return fail(std::move(url).error());
  // Stored for the invoking window's label; the window itself does not change.
  manager.set_window_url(invoke.window.label(), *url);
  return Json();
}

CommandResult set_extra(const Invoke& invoke, WindowLayoutsManager& manager) {
  auto extra = framework::Args(invoke.message).get<std::string>("extra");
  if (!extra) return fail(std::move(extra).error());
  manager.set_window_extra(invoke.window.label(), *extra);
  return Json();
}

asio::awaitable<CommandResult> open_url(const Invoke& invoke, const PluginState&) {
  auto url = framework::Args(invoke.message).get<std::string>("url");
  if (!url) co_return fail(std::move(url).error());
  QLOG_INFO(logger(), "open_url: {}", *url);
  auto app = invoke.window.app();
  // A missing app and a failed open give the same error text, naming the url.
  if (!app) co_return fail("Failed to open URL: " + *url);
  // GCC 12: see gcc12_coroutines.hpp (made before the co_await).
  auto open = app->on_main<void>([url = *url](framework::MainApp& main) { return main.open_url(url); });
  auto opened = co_await std::move(open);
  if (!opened) co_return fail("Failed to open URL: " + *url);
  co_return Json();
}

asio::awaitable<CommandResult> open_layout(const Invoke& invoke, const PluginState& state) {
  auto app = invoke.window.app();
  if (!app) co_return fail(std::move(app).error().message);
  // open_current_layout receives the invoking window and the page-loaded events along with the
  // manager.
  auto opened = co_await open_current_layout(std::move(app).value(), invoke.window, state.manager, state.events);
  if (!opened) co_return fail(std::move(opened).error().message);
  co_return Json();
}

asio::awaitable<CommandResult> show_layout(const Invoke& invoke, const PluginState& state) {
  auto app = invoke.window.app();
  if (!app) co_return fail(std::move(app).error().message);
  // GCC 12: see gcc12_coroutines.hpp (made before the co_await).
  auto show = show_layout_windows(state.manager, std::move(app).value());
  // A false result means the current layout was missing.
  if (!co_await std::move(show)) co_return fail(std::string(kMissingLayoutText));
  co_return Json();
}

CommandResult get_extra(const Invoke& invoke, WindowLayoutsManager& manager) {
  // An unknown label yields an empty JSON string.
  return Json(manager.window_extra(invoke.window.label()));
}

CommandResult clear(const Invoke&, WindowLayoutsManager& manager) {
  // All layouts go back to the defaults and are written at once; open windows are left as they
  // are.
  manager.reset_window_layouts();
  return Json();
}

// Every command runs in a task of its own, never on the main thread: several
// may run at once, and a body may wait for a window's answer.
const framework::Commands<PluginState> kCommands = {
    {"create_window", framework::on_pool(create_window)},
    {"open_window", framework::on_pool(open_window)},
    {"show_window", framework::on_pool(show_window)},
    {"close_window", framework::on_pool(close_window)},
    {"open_current_layout", framework::on_pool(open_layout)},
    {"show_current_layout", framework::on_pool(show_layout)},
    {"get_current_layout", framework::on_pool(get_current_layout)},
    {"set_title", framework::on_pool(set_title)},
    {"set_url", framework::on_pool(set_url)},
    {"set_extra", framework::on_pool(set_extra)},
    {"get_extra", framework::on_pool(get_extra)},
    {"clear", framework::on_pool(clear)},
    {"open_url", framework::on_pool(open_url)},
};

}  // namespace

WindowManagerPlugin::WindowManagerPlugin(std::shared_ptr<WindowLayoutsManager> manager,
                                         std::shared_ptr<PageLoadedEvents> events)
    : manager_(std::move(manager)), events_(std::move(events)) {}

std::string WindowManagerPlugin::name() const { return "window_manager"; }

framework::Outcome<void> WindowManagerPlugin::initialize(framework::App& app, const framework::Json&) {
  // Registered with the app for later lookup; the plugin keeps its own shared ownership as well.
  app.manage(manager_);
  app.manage(events_);
  app.manage(std::make_shared<LastFocusedLabel>());
  // A change that only a delayed save would write must not be lost when the
  // process ends first.
  app.on_exit([manager = manager_] { manager->flush_pending_save(); });
  return {};
}

// Each call returns a copy of the script that window_manager_init_script builds once.
std::optional<std::string> WindowManagerPlugin::initialization_script() const { return window_manager_init_script(); }

void WindowManagerPlugin::created(framework::Window window) { on_window_created(manager_, std::move(window)); }

void WindowManagerPlugin::on_page_load(framework::Window window, const framework::PageLoadPayload& payload) {
  window_manager::on_page_load(*manager_, *events_, window, payload);
}

void WindowManagerPlugin::extend_api(Invoke invoke) {
  // Each call gets a fresh PluginState that shares the manager and events, so a running command
  // keeps them alive.
  kCommands.dispatch(std::move(invoke), PluginState{manager_, events_});
}

std::shared_ptr<PageLoadedEvents> make_page_loaded_events() { return std::make_shared<PageLoadedEvents>(); }

void register_window_manager_plugin(framework::Builder& builder, std::shared_ptr<WindowLayoutsManager> manager,
                                    std::shared_ptr<PageLoadedEvents> events) {
  // The plugin takes shared ownership of both objects passed in.
  builder.plugin(std::make_unique<WindowManagerPlugin>(std::move(manager), std::move(events)));
}

}  // namespace quillon::plugins::window_manager
