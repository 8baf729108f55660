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
  if (!info) return fail(info.error().debug());
  return framework::Json(updater::json_text(*info));
}

CommandResult up_to_date(framework::App& app) {
  app.message_box("", "已是最新版");
  return framework::Json("null");
}

using Body = std::function<asio::awaitable<CommandResult>()>;

asio::awaitable<void> answer(Body body, framework::Resolver resolver) {
  auto result = co_await body();
  if (result) {
    resolver.resolve(std::move(result).value());
  } else {
    resolver.reject(result.error());
  }
}

void spawn_answer(const framework::Invoke& invoke, Body body) {
  framework::spawn([body = std::move(body), resolver = invoke.resolver](framework::AbortToken) {
    return answer(body, resolver);
  });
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
    if (error.kind == Kind::UpToDate) co_return up_to_date(app);
    QLOG_ERROR(log::target(updater::kLogTarget), "Failed to check update: error: {}", error.debug());
    QLOG_ERROR(log::target(kLogTarget), "Failed to check update: error: {}", error.debug());
    co_return fail(error.debug());
  }
  QLOG_INFO(log::target(updater::kLogTarget), "Successfully to check update: result: {}", updater::debug_text(*result));
  if (!result->should_update) co_return up_to_date(app);
  state.updates->insert(*result);
  updater::open_update_window(app, *result);
  co_return info_text(*result);
}

asio::awaitable<CommandResult> get_update(updater::UpdaterState& state, std::string version) {
  const auto update = state.updates->find(version);
  if (!update) co_return fail(updater::make_error(Kind::NoSuchUpdate, version).debug());
  co_return info_text(*update);
}

asio::awaitable<CommandResult> install_update(framework::App app, updater::UpdaterState& state, std::string version) {
  const auto window = app.get_window(updater::kUpdateWindowLabel);
  if (!window) co_return fail(updater::make_error(Kind::NoSuchWindow, std::string(updater::kUpdateWindowLabel)).debug());
  const auto update = state.updates->find(version);
  if (!update) co_return fail(updater::make_error(Kind::NoSuchUpdate, version).debug());
  std::lock_guard lock(state.install_task->mutex);
  // Left running, the earlier download would go on after a cancel that reports it stopped.
  if (state.install_task->task) state.install_task->task->abort();
  state.install_task->task = framework::spawn([window = *window, update = *update](framework::AbortToken token) {
    return updater::download_and_install_update(window, update, token);
  });
  if (auto again = app.get_window(updater::kUpdateWindowLabel)) {
    again->on_window_event([install_task = state.install_task, updates = state.updates](const framework::WindowEvent& event) {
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

std::function<void(framework::Invoke)> main_invoke_handler(updater::UpdaterSettings settings) {
  return [settings = std::move(settings)](framework::Invoke invoke) {
    const std::string& command = invoke.message.command;
    framework::App app = invoke.window.app();
    // Runs in the command's task: the state is made by the first updater command.
    const auto state = [app, settings] { return updater::init_updater_state(app, settings); };
    if (command == "start_updater") return spawn_answer(invoke, [app, state] { return start_updater(app, *state()); });
    if (command == "check_update") return spawn_answer(invoke, [app, state] { return check_update(app, *state()); });
    if (command == "cancel_installation") {
      return spawn_answer(invoke, [app, state] { return cancel_installation(app, *state()); });
    }
    if (command == "open_devtools") {
      return spawn_answer(invoke, [window = invoke.window] { return open_devtools(window); });
    }
    if (command == "get_update" || command == "install_update") {
      auto version = framework::arg_string(invoke.message, "version");
      if (!version) return invoke.resolver.reject(version.error());
      if (command == "get_update") {
        return spawn_answer(invoke, [state, version = *version] { return get_update(*state(), version); });
      }
      return spawn_answer(invoke,
                          [app, state, version = *version] { return install_update(app, *state(), version); });
    }
    invoke.resolver.reject(framework::command_not_found_text(command));
  };
}

}  // namespace quillon::commands
