#pragma once
// What each build of the shell compiles in (cmake/QuillonShell.cmake): the
// embedded web UI and the build settings. src/config reads them.
#include <optional>
#include <span>
#include <string>

#include "quillon/framework/config.hpp"

namespace quillon::embedded {
std::span<const framework::Asset> assets();
extern const char* const update_endpoint;  // "" means no endpoint list
extern const char* const updater_pubkey;   // "" means no key: every update installation fails
extern const char* const identifier;
// What a test build takes from its environment instead (see src/config.hpp);
// nothing in a shipped build, which reads no such variable.
struct TestSettings {
  std::optional<std::string> update_endpoint;
  std::optional<std::string> first_check_delay_ms;
  std::optional<std::string> check_period_ms;
};
TestSettings test_settings();
}  // namespace quillon::embedded
