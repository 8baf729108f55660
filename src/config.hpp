#pragma once
// The embedded application configuration: compiled in, never read from a file.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/framework/config.hpp"

namespace quillon::config {

inline constexpr std::string_view kProductName = "quillon";
inline constexpr std::string_view kVersion = "1.0.55";
inline constexpr std::string_view kDescription = "简单好用的可编程交易工具";

std::string_view identifier();
// A test build (quillon_add_embed SETTINGS_FROM_ENVIRONMENT) takes the update
// endpoint and the check delays below from three variables of its
// environment where they are set there: QUILLON_TEST_UPDATE_ENDPOINT,
// QUILLON_TEST_FIRST_CHECK_DELAY_MS and QUILLON_TEST_CHECK_PERIOD_MS.
// A shipped build reads no such variable.
//
// The updater's endpoint URLs; none when the build has no endpoint.
std::optional<std::vector<std::string>> update_endpoints();
// The waits of the update checks: before the first and between periodic
// ones; 10 s and 1800 s.
struct UpdateCheckDelays {
  std::chrono::milliseconds first;
  std::chrono::milliseconds period;
};
UpdateCheckDelays update_check_delays();
// Base64 text of the minisign public-key file; empty when the build has none.
std::string_view updater_pubkey();
// The framework's view of the configuration, for one application data directory.
framework::AppConfig app_config(const std::filesystem::path& app_data_dir,
                                const std::filesystem::path& resource_dir);

}  // namespace quillon::config
