#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "plugins/container_client/agent_info.hpp"
#include "plugins/container_client/api.hpp"
#include "plugins/container_client/ipc_client.hpp"
#include "quillon/framework/runtime.hpp"

namespace quillon::plugins::container_client {
namespace {

using framework::Invoke;
using framework::Json;

// The plugin's state: nothing of its own, registered so commands find it.
struct ContainerClientState {};

// The pipe commands and the request type each sends.
std::optional<std::string_view> request_type(std::string_view command) {
  if (command == "auth_by_token") return "auth_by_token";
  if (command == "unauth") return "unauth";
  if (command == "get_tasks") return "get_tasks_detail";
  if (command == "get_sources") return "get_sources";
  if (command == "get_user_info") return "get_user_info";
  if (command == "get_basic_info") return "get_basic_info";
  return std::nullopt;
}

asio::awaitable<void> pipe_command(Invoke invoke, std::string type) {
  auto app_name = framework::arg_string(invoke.message, "appName");
  if (!app_name) co_return invoke.resolver.reject(app_name.error());
  std::optional<Json> value;
  if (type == "auth_by_token") {
    auto token = framework::arg_string(invoke.message, "token");
    if (!token) co_return invoke.resolver.reject(token.error());
    value = Json{{"token", std::move(*token)}};
  }
  invoke.resolver.resolve(co_await send_container_request(std::move(*app_name), std::move(type), std::move(value)));
}

asio::awaitable<void> agent_info_command(Invoke invoke) { invoke.resolver.resolve(co_await get_agent_info()); }

void handle_container_client_invoke(Invoke invoke) {
  const std::string& command = invoke.message.command;
  if (command == "get_agent_info") {
    framework::spawn([invoke = std::move(invoke)](framework::AbortToken) { return agent_info_command(invoke); });
    return;
  }
  const auto type = request_type(command);
  if (!type) return invoke.resolver.reject(framework::command_not_found_text(command));
  framework::spawn([invoke = std::move(invoke), type = std::string(*type)](framework::AbortToken) {
    return pipe_command(invoke, type);
  });
}

class ContainerClientPlugin : public framework::NativePlugin {
 public:
  std::string name() const override { return "container_client"; }
  framework::Res<void> initialize(framework::App& app, const Json&) override {
    app.manage(std::make_shared<ContainerClientState>());
    return {};
  }
  void extend_api(Invoke invoke) override { handle_container_client_invoke(std::move(invoke)); }
};

}  // namespace

bool register_container_client_plugin(framework::Builder& builder) {
  return builder.plugin(std::make_unique<ContainerClientPlugin>());
}

}  // namespace quillon::plugins::container_client
