#pragma once
// Download, verification and installation of an update package.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "quillon/framework/runtime.hpp"
#include "quillon/framework/window.hpp"
#include "quillon/platform/files.hpp"
#include "updater/records.hpp"

namespace quillon::updater {

inline constexpr std::chrono::seconds kDownloadTimeout{300};
inline constexpr std::chrono::seconds kChunkTimeout{5};

// The task that install_update spawns: reports every step on the status event
// until an installer has started; then it asks the app to end the run with 0.
asio::awaitable<void> download_and_install_update(framework::Window update_window, Update update,
                                                  framework::AbortToken token);

// Standard base64 (padding required) of UTF-8 text.
UpdaterResult<std::string> decode_base64_text(std::string_view text);

// `pubkey` and `signature` are base64 texts of a minisign key file and
// signature file.
UpdaterResult<void> verify_update_signature(const std::filesystem::path& archive, std::string_view pubkey,
                                            std::string_view signature);

UpdaterResult<void> extract_update_archive(const std::filesystem::path& archive, const std::filesystem::path& directory);

// What an installation step that did not fail did.
enum class Installer {
  Started,  // it started the package's installer: the run is to end for it
  Taken,    // another download of the app has started its own, or is starting it
};

// Starts the first top-level .exe or .msi of the directory (by name order),
// unless another download of the app has; fails also when the directory holds
// no installer. The directory stays on disk only once its installer has started.
asio::awaitable<UpdaterResult<Installer>> install_update_package(framework::App& app,
                                                                 platform::files::TempDir directory,
                                                                 bool with_elevated_task);

}  // namespace quillon::updater
