#pragma once
// Installation of a local application from its release package: the table of
// running installations and the task that downloads, unpacks and installs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "plugins/app_manager/api.hpp"
#include "plugins/app_manager/error.hpp"
#include "quillon/framework/runtime.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/support/json.hpp"
#include "quillon/support/result.hpp"

namespace quillon::plugins::app_manager {

struct Release {
  std::string app_name;
  std::string download_url;
  std::optional<std::string> signature;  // accepted, never examined
};
// The `release` argument: an object, or an array of the three fields.
Result<Release> read_release(const json::Value& value);

// The payloads of the installation events.
namespace install_status {
json::Value pending();
json::Value downloading(std::uint64_t downloaded, std::uint64_t total);
json::Value installing();
json::Value error(const std::string& text);
json::Value done();
}  // namespace install_status

// Sends one installation event to the page; failures are the sender's concern.
using Emitter = std::function<void(const json::Value& status)>;

struct InstallerError {
  enum class Kind { Io, Network, Zip, FromUtf8Error, Installer };
  Kind kind;
  std::string message;

  std::string text() const { return kind == Kind::Network ? "Network error: " + message : message; }
};

class AppManager : public std::enable_shared_from_this<AppManager> {
 public:
  // Starts the installation task of release.app_name unless one runs.
  Result<void, AppManagerError> register_install_task(Release release, Emitter emit);
  // Removes the task of that name from the table and aborts it.
  void abort_app_install_task(const std::string& name);

 private:
  struct Entry {
    std::uint64_t id;
    framework::Task task;
  };
  static asio::awaitable<void> run_task(std::shared_ptr<AppManager> self, Emitter emit, Release release,
                                        std::string key, std::uint64_t id, framework::AbortToken token);
  // Removes the entry of `name` while it is still the one of task `id`.
  void finish(const std::string& name, std::uint64_t id);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> tasks_;
  std::uint64_t next_id_ = 0;
};

// The task body: every outcome reaches the page through `emit`, except a
// cancellation, which ends the task silently. The download and the Windows
// Installer run are awaited; a cancellation stops only the download.
asio::awaitable<void> download_and_install_app(Emitter emit, Release release, framework::AbortToken token);

// The steps, exposed for their own use and tests.
Result<platform::files::TempDir, InstallerError> create_download_dir(const Release& release);
Result<void, InstallerError> extract_zip_package(const std::filesystem::path& archive,
                                                 const std::filesystem::path& target);
bool windows_installer_succeeded(int exit_code);
// Runs the first top-level *.msi of the directory through the Windows
// Installer and removes the directory.
asio::awaitable<Result<void, InstallerError>> run_msi_installer(platform::files::TempDir dir);

}  // namespace quillon::plugins::app_manager
