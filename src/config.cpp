/*
 * Builds the shell's configuration from compiled-in values; a test build's settings may override
 * the update endpoint and the check delays. app_config gathers the product data, the embedded
 * assets, the external programs allowed with their argument rules, the file-system scope and the
 * two directories into one framework AppConfig.
 */
#include "config.hpp"

#include <charconv>
#include <cstdint>

#include "embedded.hpp"
#include "quillon/icon.hpp"

namespace quillon::config {

namespace {

// A positive whole number of milliseconds.
std::optional<std::chrono::milliseconds> positive_ms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t ms = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, ms);
  // Example: "250" gives 250 ms, while "0", "-5", "12ms" and "" give nullopt.
  if (ec != std::errc{} || stop != end || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::string_view identifier() { return embedded::identifier; }

std::optional<std::vector<std::string>> update_endpoints() {
  // A test endpoint wins over the built-in one even when it is empty, and an empty endpoint means
  // no list at all.
  const std::string endpoint = embedded::test_settings().update_endpoint.value_or(embedded::update_endpoint);
  if (endpoint.empty()) return std::nullopt;
  return std::vector<std::string>{endpoint};
}

UpdateCheckDelays update_check_delays() {
  const auto test = embedded::test_settings();
  // An unusable test value falls back silently to the default delay.
  return {positive_ms(test.first_check_delay_ms).value_or(std::chrono::seconds(10)),
          positive_ms(test.check_period_ms).value_or(std::chrono::seconds(1800))};
}

std::string_view updater_pubkey() { return embedded::updater_pubkey; }

framework::AppConfig app_config(const std::filesystem::path& app_data_dir, const std::filesystem::path& resource_dir) {
  using framework::ArgRule;
  framework::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(identifier());
  config.assets = embedded::assets();
  // Only mailto, tel and http or https targets, with at least one word character after the scheme,
  // match.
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
