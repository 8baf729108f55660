#include "plugin.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "api.hpp"
#include "focus.hpp"
#include "log.hpp"
#include "managed_window.hpp"

namespace quillon::plugins::window_manager {

namespace {

using framework::Invoke;
using framework::Json;
using CommandResult = Result<Json, std::string>;

constexpr std::array<std::string_view, 13> kCommands = {
    "create_window",      "open_window", "show_window", "close_window", "open_current_layout", "show_current_layout",
    "get_current_layout", "set_title",   "set_url",     "set_extra",    "get_extra",           "clear",
    "open_url",
};

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void log_window_failure(std::string_view what, const framework::Res<void>& result) {
  if (!result) QLOG_ERROR(logger(), "{}: error: {}", what, result.error().message);
}

asio::awaitable<void> build_window_task(framework::App app, WindowProps props) {
  (void)create_managed_window(std::move(app), std::move(props));  // failures are logged there
  co_return;
}

// Starts the build in a task of its own; nothing waits for it.
void spawn_window_build(framework::App app, WindowProps props) {
  framework::spawn([app = std::move(app), props = std::move(props)](framework::AbortToken) {
    return build_window_task(app, props);
  });
}

CommandResult create_window(const Invoke& invoke, WindowLayoutsManager& manager) {
  auto given =
      framework::read_arg<OptionalWindowProps>(invoke.message, "optionalWindowProps", read_optional_window_props);
  if (!given) return fail(std::move(given).error());
  QLOG_INFO(logger(), "create_window: {}", debug_text(*given));
  const std::int64_t now = now_ms();
  auto derived = derive_window_props(invoke.window, *given, now);
  if (!derived) return fail(std::move(derived).error().message);
  framework::App app = invoke.window.app();
  const auto derived_number = given->label ? std::nullopt : std::optional<std::int64_t>(now);
  WindowProps props =
      manager.put_new_window_props(std::move(derived).value(), derived_number,
                                   [&app](const std::string& label) { return app.get_window(label).has_value(); });
  spawn_window_build(std::move(app), std::move(props));
  return Json();
}

CommandResult open_window(const Invoke& invoke, WindowLayoutsManager& manager) {
  auto props = framework::read_arg<WindowProps>(invoke.message, "windowProps", read_window_props);
  if (!props) return fail(std::move(props).error());
  QLOG_INFO(logger(), "open_window: {}", debug_text(*props));
  auto snapshot = snapshot_monitors(invoke.window);
  if (!snapshot) return fail(std::move(snapshot).error().message);
  if (validate_window_position(*props, *snapshot)) manager.put_window_props(*props);
  spawn_window_build(invoke.window.app(), std::move(props).value());
  return Json();
}

CommandResult show_window(const Invoke& invoke) {
  auto label = framework::arg_string(invoke.message, "label");
  if (!label) return fail(std::move(label).error());
  QLOG_INFO(logger(), "show_window: {}", *label);
  auto window = invoke.window.app().get_window(*label);
  if (!window) return Json();
  log_window_failure("Failed to show window", window->show());
  log_window_failure("Failed to focus window", window->set_focus());
  set_last_focused_label(invoke.window.app(), *label);
  return Json();
}

CommandResult close_window(const Invoke& invoke, WindowLayoutsManager& manager) {
  framework::Window window = invoke.window;
  QLOG_INFO(logger(), "close_window: {}", window.label());
  manager.remove_window_props(window.label());
  log_window_failure("Failed to close window", window.close());
  return Json();
}

CommandResult get_current_layout(const Invoke& invoke, WindowLayoutsManager& manager) {
  auto snapshot = snapshot_monitors(invoke.window);
  if (!snapshot) return fail(std::move(snapshot).error().message);
  auto layout = manager.validated_current_layout(*snapshot);
  if (!layout) return fail(std::string(kMissingLayoutText));
  return to_json_value(*layout);
}

CommandResult set_title(const Invoke& invoke, WindowLayoutsManager& manager) {
  auto title = framework::arg_string(invoke.message, "title");
  if (!title) return fail(std::move(title).error());
  framework::Window window = invoke.window;
  log_window_failure("Failed to set title", window.set_title(*title));
  manager.set_window_title(window.label(), *title);
  return Json();
}

CommandResult set_url(const Invoke& invoke, WindowLayoutsManager& manager) {
  auto url = framework::arg_string(invoke.message, "url");
  if (!url) return fail(std::move(url).error());
  manager.set_window_url(invoke.window.label(), *url);
  return Json();
}

CommandResult set_extra(const Invoke& invoke, WindowLayoutsManager& manager) {
  auto extra = framework::arg_string(invoke.message, "extra");
  if (!extra) return fail(std::move(extra).error());
  manager.set_window_extra(invoke.window.label(), *extra);
  return Json();
}

CommandResult open_url(const Invoke& invoke) {
  auto url = framework::arg_string(invoke.message, "url");
  if (!url) return fail(std::move(url).error());
  QLOG_INFO(logger(), "open_url: {}", *url);
  if (!invoke.window.app().open_url(*url)) return fail("Failed to open URL: " + *url);
  return Json();
}

asio::awaitable<CommandResult> run_command(const Invoke& invoke, std::shared_ptr<WindowLayoutsManager> manager,
                                           std::shared_ptr<PageLoadedEvents> events) {
  const std::string& command = invoke.message.command;
  if (command == "create_window") co_return create_window(invoke, *manager);
  if (command == "open_window") co_return open_window(invoke, *manager);
  if (command == "show_window") co_return show_window(invoke);
  if (command == "close_window") co_return close_window(invoke, *manager);
  if (command == "open_current_layout") {
    auto opened = co_await open_current_layout(invoke.window.app(), invoke.window, manager, events);
    if (!opened) co_return fail(std::move(opened).error().message);
    co_return Json();
  }
  if (command == "show_current_layout") {
    if (!show_layout_windows(*manager, invoke.window.app())) co_return fail(std::string(kMissingLayoutText));
    co_return Json();
  }
  if (command == "get_current_layout") co_return get_current_layout(invoke, *manager);
  if (command == "set_title") co_return set_title(invoke, *manager);
  if (command == "set_url") co_return set_url(invoke, *manager);
  if (command == "set_extra") co_return set_extra(invoke, *manager);
  if (command == "get_extra") co_return Json(manager->window_extra(invoke.window.label()));
  if (command == "clear") {
    manager->reset_window_layouts();
    co_return Json();
  }
  co_return open_url(invoke);
}

asio::awaitable<void> answer_command(Invoke invoke, std::shared_ptr<WindowLayoutsManager> manager,
                                     std::shared_ptr<PageLoadedEvents> events) {
  CommandResult result = co_await run_command(invoke, std::move(manager), std::move(events));
  if (result) {
    invoke.resolver.resolve(std::move(result).value());
  } else {
    invoke.resolver.reject(result.error());
  }
}

}  // namespace

WindowManagerPlugin::WindowManagerPlugin(std::shared_ptr<WindowLayoutsManager> manager,
                                         std::shared_ptr<PageLoadedEvents> events)
    : manager_(std::move(manager)), events_(std::move(events)) {}

std::string WindowManagerPlugin::name() const { return "window_manager"; }

framework::Res<void> WindowManagerPlugin::initialize(framework::App& app, const framework::Json&) {
  app.manage(manager_);
  app.manage(events_);
  app.manage(std::make_shared<LastFocusedLabel>());
  // A change that only a delayed save would write must not be lost when the
  // process ends first.
  app.on_exit([manager = manager_] { manager->flush_pending_save(); });
  return {};
}

std::optional<std::string> WindowManagerPlugin::initialization_script() const { return window_manager_init_script(); }

void WindowManagerPlugin::created(framework::Window window) { on_window_created(manager_, std::move(window)); }

void WindowManagerPlugin::on_page_load(framework::Window window, const framework::PageLoadPayload& payload) {
  window_manager::on_page_load(*manager_, *events_, window, payload);
}

void WindowManagerPlugin::extend_api(Invoke invoke) {
  const std::string& command = invoke.message.command;
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
    invoke.resolver.reject(framework::command_not_found_text(command));
    return;
  }
  framework::spawn([invoke = std::move(invoke), manager = manager_, events = events_](framework::AbortToken) {
    return answer_command(invoke, manager, events);
  });
}

std::shared_ptr<PageLoadedEvents> make_page_loaded_events() { return std::make_shared<PageLoadedEvents>(); }

void register_window_manager_plugin(framework::Builder& builder, std::shared_ptr<WindowLayoutsManager> manager,
                                    std::shared_ptr<PageLoadedEvents> events) {
  builder.plugin(std::make_unique<WindowManagerPlugin>(std::move(manager), std::move(events)));
}

}  // namespace quillon::plugins::window_manager
