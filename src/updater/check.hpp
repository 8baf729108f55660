#pragma once
// Asks the update service whether a newer version exists.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillon/framework/app.hpp"
#include "quillon/support/json.hpp"
#include "updater/records.hpp"

namespace quillon::updater {

inline constexpr std::string_view kUpdateTarget = "win64";
// A page that never answers the identity script must not hold up the check.
inline constexpr std::chrono::seconds kIdentityWait{10};

// Reads the signed-in user out of the pages' localStorage.
extern const char* const kIdentityScript;

struct RemoteRelease {
  std::string version;
  std::string date;
  std::optional<std::string> desc;
  std::optional<std::string> signature;
  std::string download_url;
  bool with_elevated_task = false;
};

// RemoteMetadata errors carry the texts the update service's clients know.
UpdaterResult<RemoteRelease> parse_remote_release(const json::Value& reply, std::string_view target);

// What a check needs of the build: the endpoints and the running version.
struct CheckSettings {
  std::optional<std::vector<std::string>> endpoints;
  std::string current_version;
};

asio::awaitable<UpdaterResult<Update>> check_for_update(framework::App app, CheckSettings settings);

}  // namespace quillon::updater
