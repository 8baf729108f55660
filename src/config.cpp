#include "config.hpp"

#include "embedded.hpp"
#include "quillon/icon.hpp"

namespace quillon::config {

std::string_view identifier() { return embedded::identifier; }

std::optional<std::vector<std::string>> update_endpoints() {
  const std::string_view endpoint = embedded::update_endpoint;
  if (endpoint.empty()) return std::nullopt;
  return std::vector<std::string>{std::string(endpoint)};
}

std::string_view updater_pubkey() { return embedded::updater_pubkey; }

framework::AppConfig app_config(const std::filesystem::path& app_data_dir, const std::filesystem::path& resource_dir) {
  using framework::ArgRule;
  framework::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(identifier());
  config.assets = embedded::assets();
  config.shell_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  config.programs = {
      {"pnpm", "bin/pnpm", {ArgRule{false, "--prefix"}, ArgRule{true, R"(\.+)"}, ArgRule{false, "install"}}},
      {"esbuild",
       "bin/esbuild",
       {ArgRule{true, R"(\.+)"}, ArgRule{false, "--bundle"}, ArgRule{false, "--charset=utf8"},
        ArgRule{false, "--minify"}, ArgRule{false, "--format=esm"}}},
  };
  config.fs_scope = {"$APPDATA/**/*", "$RESOURCE/**/*"};
  config.app_data_dir = app_data_dir;
  config.resource_dir = resource_dir;
  config.window_icon = icon::png();
  return config;
}

}  // namespace quillon::config
