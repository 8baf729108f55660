// "plugin:app|info": what the application calls itself.
#include "modules.hpp"

namespace quillon::framework::detail {

namespace {

Result<Json> app_info(const Invoke&, AppCore& core) {
  const AppConfig& config = core.config();
  // Copies three configured fields into one object: product_name as "name", version, and
  // identifier.
  return Json{{"name", config.product_name}, {"version", config.version}, {"identifier", config.identifier}};
}

const Commands<AppCore&> kAppCommands = {{"info", on_main(app_info)}};

}  // namespace

void app_module(AppCore& core, Invoke& invoke) { kAppCommands.dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
