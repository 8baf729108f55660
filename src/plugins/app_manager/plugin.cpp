/*
 * Exposes the app manager to the page as the native plugin "app_manager". Each command name is
 * mapped to a handler that runs on the pool and reads its arguments from the invoke message.
 * Commands that only take a name go through name_command, which awaits one local_apps operation.
 * Install and cancel go to the shared AppManager, which the plugin also hands to the app when it
 * is initialized. Argument errors are answered as their text and operation errors as an
 * AppManagerError.
 */
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "plugins/app_manager/api.hpp"
#include "plugins/app_manager/installer/core.hpp"
#include "plugins/app_manager/local_apps.hpp"
#include "quillon/framework/plugin.hpp"

namespace quillon::plugins::app_manager {

// The page receives only the error's text.
framework::Json rejection(const AppManagerError& error) { return framework::Json(error.text()); }

namespace {

using framework::Invoke;
using framework::Json;

// What a command answers: a value, or an argument's text or the manager's error.
using Answer = Result<Json, std::variant<std::string, AppManagerError>>;
using Manager = std::shared_ptr<AppManager>;

// Commands that take the application name and await one operation.
template <auto operation>
asio::awaitable<Answer> name_command(const Invoke& invoke) {
  auto name = framework::Args(invoke.message).get<std::string>("appName");
  // A missing appName, or one that is not a string, answers with the argument's error before the
  // operation runs.
  if (!name) co_return fail(name.error());
  auto result = co_await operation(std::move(*name));
  if (!result) co_return fail(std::move(result).error());
  // Operations returning void answer null; the others answer their value, such as the bool from
  // check_app_installed.
  if constexpr (std::is_void_v<decltype(result.value())>) {
    co_return Json(nullptr);
  } else {
    co_return Json(*result);
  }
}

Answer install_app(const Invoke& invoke, const Manager& manager) {
  const framework::Args args(invoke.message);
  auto release = args.get("release", read_release);
  if (!release) return fail(release.error());
  auto event = args.get<std::string>("invokeId");
  if (!event) return fail(event.error());
  // Every status event is sent to the invoking window under the event name given in invokeId.
  Emitter emit = [window = invoke.window, event = std::move(*event)](const json::Value& status) mutable {
    (void)window.emit(event, status);  // a failed emission changes nothing for the task
  };
  // The answer is null as soon as registration succeeds, and the installation's progress and
  // outcome reach the page only as emitted events.
  if (auto registered = manager->register_install_task(std::move(*release), std::move(emit)); !registered) {
    return fail(std::move(registered).error());
  }
  return Json(nullptr);
}

Answer cancel_installation(const Invoke& invoke, const Manager& manager) {
  auto name = framework::Args(invoke.message).get<std::string>("appName");
  if (!name) return fail(name.error());
  // Cancelling answers null in every case, because aborting returns nothing.
  manager->abort_app_install_task(*name);
  return Json(nullptr);
}

const framework::Commands<Manager> kCommands = {
    {"is_app_installed", framework::on_pool(name_command<check_app_installed>)},
    {"install_app", framework::on_pool(install_app)},
    {"cancel_installation", framework::on_pool(cancel_installation)},
    {"is_app_launched", framework::on_pool(name_command<is_process_running>)},
    {"launch_app", framework::on_pool(name_command<start_app_process>)},
    {"quit_app", framework::on_pool(name_command<stop_app_process>)},
};

class AppManagerPlugin : public framework::NativePlugin {
 public:
  explicit AppManagerPlugin(std::shared_ptr<AppManager> manager) : manager_(std::move(manager)) {}
  std::string name() const override { return "app_manager"; }
  framework::Outcome<void> initialize(framework::App& app, const Json&) override {
    // The same manager instance is registered with the app and kept here, and each dispatch passes
    // it to the command handlers.
    app.manage(manager_);
    return {};
  }
  void extend_api(Invoke invoke) override { kCommands.dispatch(std::move(invoke), manager_); }

 private:
  std::shared_ptr<AppManager> manager_;
};

}  // namespace

void register_app_manager_plugin(framework::Builder& builder, std::shared_ptr<AppManager> manager) {
  builder.plugin(std::make_unique<AppManagerPlugin>(std::move(manager)));
}

}  // namespace quillon::plugins::app_manager
