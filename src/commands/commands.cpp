/*
 * Implements the application-level commands behind the page's invoke calls and the handler that
 * dispatches them. main_invoke_handler finds the calling window's app, gets its updater state and
 * hands the invoke to kCommands, which runs the chosen body on the pool. The bodies share that
 * UpdaterState. check_update stores each update it finds in state.updates, and get_update and
 * install_update look updates up there by version. install_update replaces the download task in
 * state.install_task under its mutex.
 */
#include "commands/commands.hpp"

#include <functional>
#include <mutex>

#include "commands/api.hpp"
#include "quillon/framework/app.hpp"
#include "quillon/framework/plugin.hpp"
#include "quillon/framework/runtime.hpp"
#include "quillon/support/log.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/window.hpp"

namespace quillon::commands {

namespace {

using updater::UpdaterError;
using Kind = UpdaterError::Kind;

framework::Json null() { return framework::Json(nullptr); }

// The page parses the text a second time; no update is the four letters "null".
CommandResult info_text(const updater::Update& update) {
  const auto info = updater::to_update_info(update);
  // A failed conversion becomes the text that rejects the call.
  if (!info) return fail(info.error().debug());
  return framework::Json(updater::json_text(*info));
}

CommandResult up_to_date(framework::App& app) {
  app.message_box("", "已是最新版");
  // Tells the user in a message box, then resolves the call as "no update".
  return framework::Json("null");
}

}  // namespace

asio::awaitable<CommandResult> start_updater(framework::App app, updater::UpdaterState& state) {
  updater::start_updater_once(app, state);
  co_return null();
}

asio::awaitable<CommandResult> check_update(framework::App app, updater::UpdaterState& state) {
  auto result = co_await updater::check_for_update(app, state.settings.check);
  if (!result) {
    const auto& error = result.error();
    // Being up to date arrives as an error kind but is not a failure: the user sees the box and
    // the call resolves.
    if (error.kind == Kind::UpToDate) co_return up_to_date(app);
    // The same failure is logged under both the updater's target and the commands' target.
    QLOG_ERROR(log::target(updater::kLogTarget), "Failed to check update: error: {}", error.debug());
    QLOG_ERROR(log::target(kLogTarget), "Failed to check update: error: {}", error.debug());
    co_return fail(error.debug());
  }
  QLOG_INFO(log::target(updater::kLogTarget), "Successfully to check update: result: {}", updater::debug_text(*result));
  // A successful check can still find nothing newer, and that case gets the same up-to-date
  // answer.
  if (!result->should_update) co_return up_to_date(app);
  // Stored before the window opens, so that later get_update and install_update calls for this
  // version can find it.
  state.updates->insert(*result);
  co_await updater::open_update_window_from_task(app, *result);
  co_return info_text(*result);
}

asio::awaitable<CommandResult> get_update(updater::UpdaterState& state, std::string version) {
  const auto update = state.updates->find(version);
  if (!update) co_return fail(updater::make_error(Kind::NoSuchUpdate, version).debug());
  co_return info_text(*update);
}

asio::awaitable<CommandResult> install_update(framework::App app, updater::UpdaterState& state, std::string version) {
  const auto window = app.get_window(updater::kUpdateWindowLabel);
  // Installing needs the update window; without it the call is rejected before any download
  // starts.
  if (!window) co_return fail(updater::make_error(Kind::NoSuchWindow, std::string(updater::kUpdateWindowLabel)).debug());
  const auto update = state.updates->find(version);
  if (!update) co_return fail(updater::make_error(Kind::NoSuchUpdate, version).debug());
  // The lock keeps the abort and replacement of the task from interleaving with another
  // install_update.
  std::lock_guard lock(state.install_task->mutex);
  // Left running, the earlier download would go on after a cancel that reports it stopped.
  if (state.install_task->task) state.install_task->task->abort();
  // The lambda copies the window and the update, so the task does not depend on this coroutine's
  // locals.
  state.install_task->task = framework::spawn([window = *window, update = *update](framework::AbortToken token) {
    return updater::download_and_install_update(window, update, token);
  });
  // The window is looked up again for the event hook, and no handler is set if it is gone. The
  // handler captures the shared install_task and updates, not the state reference.
  if (auto again = app.get_window(updater::kUpdateWindowLabel)) {
    again->on_window_event([install_task = state.install_task, updates = state.updates](framework::MainWindow&, const framework::WindowEvent& event) {
      updater::on_update_window_event(install_task, updates, event);
    });
  }
  co_return null();
}

asio::awaitable<CommandResult> cancel_installation(framework::App app, updater::UpdaterState& state) {
  updater::close_update_window(app, state);
  co_return null();
}

asio::awaitable<CommandResult> open_devtools(framework::Window window) {
  (void)window.open_devtools();
  co_return null();
}

namespace {

using framework::Invoke;
using framework::on_pool;

// What the commands work on: the calling app and its updater state, which
// the first application-level command makes from the settings.
struct Updater {
  framework::App app;
  // Shared, so the state lives as long as any holder does; the command bodies receive it by
  // reference.
  std::shared_ptr<updater::UpdaterState> state;
};

// A command that takes the `version` argument, read before its body runs.
template <asio::awaitable<CommandResult> (*body)(framework::App, updater::UpdaterState&, std::string)>
asio::awaitable<CommandResult> version_command(const Invoke& invoke, const Updater& updater) {
  // A missing or wrongly typed version rejects the call before the body runs.
  auto version = framework::Args(invoke.message).get<std::string>("version");
  if (!version) co_return fail(version.error());
  co_return co_await body(updater.app, *updater.state, std::move(*version));
}

// Adapts get_update to the signature that version_command expects, ignoring the app.
asio::awaitable<CommandResult> get_update_of(framework::App, updater::UpdaterState& state, std::string version) {
  return get_update(state, std::move(version));
}

// Every command runs in a task of its own; the handler returns at once.
const framework::Commands<Updater> kCommands = {
    {"get_update", on_pool(version_command<get_update_of>)},
    {"check_update", on_pool([](const Invoke&, const Updater& u) { return check_update(u.app, *u.state); })},
    {"start_updater", on_pool([](const Invoke&, const Updater& u) { return start_updater(u.app, *u.state); })},
    {"open_devtools", on_pool([](const Invoke& invoke) { return open_devtools(invoke.window); })},
    {"install_update", on_pool(version_command<install_update>)},
    {"cancel_installation",
     on_pool([](const Invoke&, const Updater& u) { return cancel_installation(u.app, *u.state); })},
};

}  // namespace

std::function<void(framework::Invoke)> main_invoke_handler(updater::UpdaterSettings settings) {
  // Each call looks the state up again, so every command of one app works on the same state.
  return [settings = std::move(settings)](Invoke invoke) {
    auto app = invoke.window.app();
    // Without an app the call is rejected with the error's message, and no command runs.
    if (!app) return invoke.resolver.reject(app.error().message);
    auto state = updater::get_or_create_updater_state(*app, settings);
    kCommands.dispatch(std::move(invoke), Updater{std::move(app).value(), std::move(state)});
  };
}

}  // namespace quillon::commands
