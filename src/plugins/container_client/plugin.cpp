/*
 * Exposes container commands to pages. Each pipe command reads "appName", and for sign-in also
 * "token", from the invoke and forwards one request to that app's container. "get_agent_info"
 * answers with this machine's description instead. All commands run through framework::on_pool and
 * are dispatched from extend_api.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "plugins/container_client/agent_info.hpp"
#include "plugins/container_client/api.hpp"
#include "plugins/container_client/ipc_client.hpp"
#include "quillon/framework/plugin.hpp"

namespace quillon::plugins::container_client {
namespace {

using framework::Invoke;
using framework::Json;

// The plugin's state: nothing of its own, registered so commands find it.
struct ContainerClientState {};

// Only "auth_by_token" sends a value, {"token": ...}; other types send none, which the encoder
// turns into {}. A missing argument fails the command, while container failures come back as error
// reply values.
asio::awaitable<Result<Json>> pipe_command(const Invoke& invoke, std::string type) {
  const framework::Args args(invoke.message);
  auto app_name = args.get<std::string>("appName");
  if (!app_name) co_return fail(app_name.error());
  std::optional<Json> value;
  if (type == "auth_by_token") {
    auto token = args.get<std::string>("token");
    if (!token) co_return fail(token.error());
    value = Json{{"token", std::move(*token)}};
  }
  co_return co_await send_container_request(std::move(*app_name), std::move(type), std::move(value));
}

asio::awaitable<Result<Json>> agent_info_command(const Invoke&) { co_return co_await get_agent_info(); }

// A pipe command: sends a request of the given type.
auto pipe(std::string type) {
  return framework::on_pool([type = std::move(type)](const Invoke& invoke) { return pipe_command(invoke, type); });
}

// The page's "get_tasks" sends the container type "get_tasks_detail"; every other name is passed
// through unchanged.
const framework::Commands<> kCommands = {
    {"auth_by_token", pipe("auth_by_token")},
    {"unauth", pipe("unauth")},
    {"get_tasks", pipe("get_tasks_detail")},
    {"get_sources", pipe("get_sources")},
    {"get_user_info", pipe("get_user_info")},
    {"get_basic_info", pipe("get_basic_info")},
    {"get_agent_info", framework::on_pool(agent_info_command)},
};

class ContainerClientPlugin : public framework::NativePlugin {
 public:
  std::string name() const override { return "container_client"; }
  framework::Outcome<void> initialize(framework::App& app, const Json&) override {
    // The empty state is registered only so commands can find the plugin through the app.
    app.manage(std::make_shared<ContainerClientState>());
    return {};
  }
  void extend_api(Invoke invoke) override { kCommands.dispatch(std::move(invoke)); }
};

}  // namespace

void register_container_client_plugin(framework::Builder& builder) {
  builder.plugin(std::make_unique<ContainerClientPlugin>());
}

}  // namespace quillon::plugins::container_client
