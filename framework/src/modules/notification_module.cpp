// Page module "notification": notifications through the desktop's service.
// The desktop asks for no permission, so pages always have it.
#include "modules.hpp"

namespace quillon::framework::detail {

namespace {

void notify(const Invoke& invoke, AppCore& core) {
  const Args args(invoke.message);
  const auto& resolver = invoke.resolver;
  auto title = args.get<std::string>("title");
  if (!title) return resolver.reject(title.error());
  auto body = args.optional<std::string>("body");
  if (!body) return resolver.reject(body.error());
  NotificationService* service = core.backend().notifications();
  if (!service) return resolver.reject("notifications are not available on this desktop");
  service->notify(core.config().product_name, *title, body->value_or(""), [resolver](Outcome<void> sent) {
    resolver.answer(sent);
  });
}

const Commands<AppCore&> kNotificationCommands = {
    {"permission_state", on_main([](const Invoke&) -> Result<Json> { return Json("granted"); })},
    {"notify", on_main(notify)},
};

}  // namespace

void notification_module(AppCore& core, Invoke& invoke) { kNotificationCommands.dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
