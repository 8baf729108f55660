#pragma once
// Queries and control of local applications, all through hidden PowerShell.
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "plugins/app_manager/error.hpp"
#include "quillon/platform/process.hpp"
#include "quillon/support/result.hpp"

namespace quillon::plugins::app_manager {

#ifdef _WIN32
inline constexpr const char* kPowerShell = "powershell.exe";
#else
inline constexpr const char* kPowerShell = "pwsh";
#endif

struct InstalledApp {
  std::string name;
  std::string version;
  std::string publisher;
  std::string path;  // a Windows-style directory: the parent of InstallLocation joined with name
};

// Escapes a text for the inside of a double-quoted PowerShell string.
std::string escape_ps_string(std::string_view text);
// PowerShell without a window and without the user's profile; the script
// arguments are appended by the caller.
platform::Command hidden_powershell_command(std::string program);

// The directory of an installed application from its InstallLocation:
// the location's parent ("C:\Program Files\" when it has none) joined with name.
std::string installation_dir(std::string_view install_location, std::string_view name);
// The installed query's result from PowerShell's standard output.
Result<std::optional<InstalledApp>, AppManagerError> parse_installed_app(std::string_view output,
                                                                       std::string_view name);

// Each awaits the PowerShell runs it needs (no thread waits for them).
asio::awaitable<Result<std::optional<InstalledApp>, AppManagerError>> query_installed_app(std::string name);
asio::awaitable<Result<bool, AppManagerError>> check_app_installed(std::string name);
asio::awaitable<Result<bool, AppManagerError>> is_process_running(std::string name);
asio::awaitable<Result<void, AppManagerError>> start_app_process(std::string name);
asio::awaitable<Result<void, AppManagerError>> stop_app_process(std::string name);

}  // namespace quillon::plugins::app_manager
