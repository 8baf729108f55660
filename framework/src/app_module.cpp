// "plugin:app|info": what the application calls itself.
#include "modules.hpp"

namespace quillon::framework::detail {

namespace {

// Takes no arguments and resolves with the configured name, version and identifier as one JSON
// object.
void app_info(Invoke invoke, AppCore& core) {
  const AppConfig& config = core.config();
  invoke.resolver.resolve(
      Json{{"name", config.product_name}, {"version", config.version}, {"identifier", config.identifier}});
}

// "info" is the only command of this module.
const CommandTable<void(Invoke, AppCore&)> kAppCommands = {{"info", app_info}};

}  // namespace

void app_module(AppCore& core, Invoke& invoke) { kAppCommands.dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
