/*
 * Tests the container_client plugin through a test app with one window, invoking its commands the
 * way a page would. It checks argument rejection, the mapping from each command to a pipe request
 * type, and the agent-info command, which answers locally. Scripted `Peer`s answer the pipe
 * commands, and captured log lines show whether a request was attempted.
 */
#include <gtest/gtest.h>

#include "peer.hpp"
#include "plugins/container_client/api.hpp"
#include "plugins/container_client/ipc_client.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/testing/log_capture.hpp"

namespace quillon::plugins::container_client {
namespace {

using testing::frame;
using testing::length_field;
using testing::Peer;
using testing::unique_app_name;

using framework::Json;

class ContainerClientPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_log_records();
    ASSERT_TRUE(app_.running());
    ASSERT_TRUE(app_.build_window({.label = "window-1", .page = "index.html"}));
  }
  // Commands are addressed as `plugin:container_client|<command>` from the window built in SetUp.
  std::optional<framework::testing::Response> invoke(const std::string& command, Json args) {
    return app_.invoke("window-1", "plugin:container_client|" + command, std::move(args));
  }

  framework::testing::TestApp app_{[](framework::Builder& builder) { register_container_client_plugin(builder); }};
};

TEST_F(ContainerClientPlugin, UnknownCommandsAndBadArgumentsAreRejected) {
  struct Case {
    std::string command;
    Json args;
    std::string rejection;
  };
  const Case cases[] = {
      {"get_task", {{"appName", "a"}}, "command get_task not found"},
      {"unauth", Json::object(), "command unauth missing required key appName"},
      {"auth_by_token", {{"appName", "a"}}, "command auth_by_token missing required key token"},
  };
  for (const auto& c : cases) {
    const auto response = invoke(c.command, c.args);
    ASSERT_TRUE(response) << c.command;
    EXPECT_FALSE(response->ok);
    EXPECT_EQ(response->value, Json(c.rejection));
  }
  const auto number = invoke("unauth", {{"appName", 5}});
  ASSERT_TRUE(number);
  EXPECT_FALSE(number->ok);
  // Only the prefix is fixed here, because the rest of the type-error text is left unchecked.
  EXPECT_EQ(number->value.get<std::string>().rfind("invalid args `appName` for command `unauth`: ", 0), 0u);
  // No request was made for any of them.
  EXPECT_TRUE(testing::messages("quillon::plugins::container_client::ipc_client", spdlog::level::info).empty());
}

TEST_F(ContainerClientPlugin, PipeCommandsResolveWithTheReplyOrALocalError) {
  const auto absent = invoke("get_tasks", {{"appName", unique_app_name()}});
  ASSERT_TRUE(absent);
  // A local failure such as a missing container still resolves successfully, with the error reply
  // as its value, rather than as a rejected call.
  EXPECT_TRUE(absent->ok);
  EXPECT_EQ(absent->value.dump(), R"({"error":{"code":5000,"desc":"容器尚未启动"},"payload":""})");

  const struct {
    std::string command;
    Json args;
    std::string request;
  } cases[] = {
      {"get_tasks", Json::object(), R"({"type":"get_tasks_detail","value":{}})"},
      {"unauth", Json::object(), R"({"type":"unauth","value":{}})"},
      {"get_sources", Json::object(), R"({"type":"get_sources","value":{}})"},
      {"get_user_info", Json::object(), R"({"type":"get_user_info","value":{}})"},
      {"get_basic_info", Json::object(), R"({"type":"get_basic_info","value":{}})"},
      {"auth_by_token", {{"token", ""}}, R"({"type":"auth_by_token","value":{"token":""}})"},
  };
  for (const auto& c : cases) {
    const auto app = unique_app_name();
    Peer peer(container_socket_name(app), {frame(R"({"error":{"code":0},"payload":[1]})")});
    Json args = c.args;
    // `appName` only selects the socket and never appears in the request's `value`, as the
    // expected request texts show.
    args["appName"] = app;
    const auto response = invoke(c.command, args);
    peer.join();
    ASSERT_TRUE(response) << c.command;
    EXPECT_TRUE(response->ok);
    // The peer's reply comes back as the command's value, unchanged.
    EXPECT_EQ(response->value.dump(), R"({"error":{"code":0},"payload":[1]})");
    EXPECT_EQ(peer.request(), c.request);
  }
}

TEST_F(ContainerClientPlugin, AgentInfoDescribesThisMachineWithoutAPipe) {
  const auto response = invoke("get_agent_info", {{"appName", "ignored"}});
  ASSERT_TRUE(response);
  ASSERT_TRUE(response->ok);
  const Json& reply = response->value;
  EXPECT_EQ(reply.at("code"), 0);
  EXPECT_EQ(reply.at("desc"), "");
  const Json& payload = reply.at("payload");
  std::vector<std::string> keys;
  // The keys are collected in the order `items()` yields them. The expected list is alphabetical.
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu_count", "cpu_usage", "id", "memory_total", "memory_usage", "name",
                                            "os"}));
  EXPECT_GE(payload.at("cpu_count").get<std::uint64_t>(), 1u);
  EXPECT_GE(payload.at("memory_total").get<std::int32_t>(), 1);
  EXPECT_GE(payload.at("memory_usage").get<double>(), 0.0);
  EXPECT_LE(payload.at("memory_usage").get<double>(), 100.0);
  EXPECT_EQ(payload.at("os"), "Linux");
  // The machine name is expected to contain "'s ".
  EXPECT_NE(payload.at("name").get<std::string>().find("'s "), std::string::npos);
  EXPECT_FALSE(payload.at("id").get<std::string>().empty());
  // No info line is logged, so no socket name was computed and no pipe was used, although an
  // `appName` was passed.
  EXPECT_TRUE(testing::messages("quillon::plugins::container_client::ipc_client", spdlog::level::info).empty());
}

}  // namespace
}  // namespace quillon::plugins::container_client
