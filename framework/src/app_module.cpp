// "plugin:app|info": what the application calls itself.
#include "modules.hpp"

namespace quillon::framework::detail {

void app_module(AppCore& core, Invoke& invoke) {
  if (invoke.message.command != "info") return invoke.resolver.reject(command_not_found_text(invoke.message.command));
  const AppConfig& config = core.config();
  invoke.resolver.resolve(
      Json{{"name", config.product_name}, {"version", config.version}, {"identifier", config.identifier}});
}

}  // namespace quillon::framework::detail
