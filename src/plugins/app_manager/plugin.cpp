#include <memory>
#include <utility>

#include "plugins/app_manager/api.hpp"
#include "plugins/app_manager/installer/core.hpp"
#include "plugins/app_manager/local_apps.hpp"
#include "quillon/framework/runtime.hpp"

namespace quillon::plugins::app_manager {

framework::Json rejection(const AppManagerError& error) { return framework::Json(error.text()); }

namespace {

using framework::Invoke;
using framework::Json;

// Commands that take the application name and await one operation.
template <auto operation>
asio::awaitable<void> name_command(Invoke invoke, std::shared_ptr<AppManager>) {
  auto name = framework::arg_string(invoke.message, "appName");
  if (!name) {
    invoke.resolver.reject(name.error());
    co_return;
  }
  invoke.resolver.answer(co_await operation(std::move(*name)));
}

void install_app(const Invoke& invoke, AppManager& manager) {
  auto release = framework::read_arg<Release>(invoke.message, "release", read_release);
  if (!release) return invoke.resolver.reject(release.error());
  auto event = framework::arg_string(invoke.message, "invokeId");
  if (!event) return invoke.resolver.reject(event.error());
  Emitter emit = [window = invoke.window, event = std::move(*event)](const json::Value& status) mutable {
    (void)window.emit(event, status);  // a failed emission changes nothing for the task
  };
  invoke.resolver.answer(manager.register_install_task(std::move(*release), std::move(emit)));
}

void cancel_installation(const Invoke& invoke, AppManager& manager) {
  auto name = framework::arg_string(invoke.message, "appName");
  if (!name) return invoke.resolver.reject(name.error());
  manager.abort_app_install_task(*name);
  invoke.resolver.resolve(nullptr);
}

// Commands that answer without waiting for anything.
template <void (*command)(const Invoke&, AppManager&)>
asio::awaitable<void> at_once(Invoke invoke, std::shared_ptr<AppManager> manager) {
  command(invoke, *manager);
  co_return;
}

const framework::CommandTable<asio::awaitable<void>(Invoke, std::shared_ptr<AppManager>)> kCommands = {
    {"is_app_installed", name_command<check_app_installed>},
    {"install_app", at_once<install_app>},
    {"cancel_installation", at_once<cancel_installation>},
    {"is_app_launched", name_command<is_process_running>},
    {"launch_app", name_command<start_app_process>},
    {"quit_app", name_command<stop_app_process>},
};

void handle_app_manager_invoke(Invoke invoke) {
  const auto* body = kCommands.accept(invoke);
  if (!body) return;
  auto app = invoke.window.app();
  if (!app) return invoke.resolver.reject(app.error().message);
  framework::spawn([body, invoke = std::move(invoke), manager = app->state<AppManager>()](framework::AbortToken) {
    return (*body)(invoke, manager);
  });
}

class AppManagerPlugin : public framework::NativePlugin {
 public:
  explicit AppManagerPlugin(std::shared_ptr<AppManager> manager) : manager_(std::move(manager)) {}
  std::string name() const override { return "app_manager"; }
  framework::Res<void> initialize(framework::App& app, const Json&) override {
    app.manage(manager_);
    return {};
  }
  void extend_api(Invoke invoke) override { handle_app_manager_invoke(std::move(invoke)); }

 private:
  std::shared_ptr<AppManager> manager_;
};

}  // namespace

void register_app_manager_plugin(framework::Builder& builder, std::shared_ptr<AppManager> manager) {
  builder.plugin(std::make_unique<AppManagerPlugin>(std::move(manager)));
}

}  // namespace quillon::plugins::app_manager
