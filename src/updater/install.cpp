/*
 * Downloads a release package, checks its minisign signature and starts the installer inside it,
 * reporting to the page through update status events. download_and_install_update sends PENDING
 * and then calls fetch_package. That step downloads into a fresh temporary directory with PROGRESS
 * events, verifies the archive against the built-in public key, unpacks it and deletes it.
 * install_update_package then starts the first top-level installer. An app-wide InstallerClaim
 * lets only one task start an installer, and a started installer ends the process; failures send
 * ERROR and focus the update window, while aborted tasks stay silent.
 */
#include "updater/install.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "config.hpp"
#include "quillon/platform/archive.hpp"
#include "quillon/platform/download.hpp"
#include "quillon/platform/paths.hpp"
#include "quillon/platform/process.hpp"
#include "quillon/platform/socket_watch.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/support/files.hpp"
#include "quillon/support/http.hpp"
#include "quillon/support/log.hpp"
#include "quillon/support/minisign.hpp"

namespace quillon::updater {

namespace fs = std::filesystem;
using Kind = UpdaterError::Kind;

namespace {

// Both helpers turn an OS error number into the system's error text, one taking it from an
// error_code and the other from the current errno.
UpdaterError io_error(const std::error_code& ec) { return make_error(Kind::Io, platform::files::os_error_text(ec.value())); }
UpdaterError errno_error() { return make_error(Kind::Io, platform::files::os_error_text(errno)); }

// The running executable's file name, when it is known and valid UTF-8.
std::optional<std::string> executable_file_name() {
  // An empty name, or one that is not valid UTF-8, counts as unknown.
  const auto path = platform::executable_path();
  if (!path) return std::nullopt;
  std::string name = path->filename().string();
  if (name.empty() || !codec::valid_utf8(name)) return std::nullopt;
  return name;
}

// Executable name, "_", the sub-second nanoseconds, "_download".
std::string temp_dir_prefix() {
  // For app.exe, with a sub-second part of 345678901 ns, this gives app.exe_345678901_download;
  // with no usable name, the nanoseconds appear twice.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::to_string(std::chrono::nanoseconds(since_epoch).count() % 1000000000);
  return executable_file_name().value_or(nanos) + "_" + nanos + "_download";
}

asio::awaitable<UpdaterResult<void>> download(framework::App& app, const std::string& url, const fs::path& archive) {
  http::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", http::kUserAgent}};
  request.total_timeout = kDownloadTimeout;
  request.chunk_timeout = kChunkTimeout;
  request.watch_socket = platform::watch_socket;
  // The progress callback refers to app, which lives in the caller's frame across the whole
  // co_await, and sends each done/total pair as a PROGRESS event.
  auto downloaded =
      co_await platform::download_file(std::move(request), archive, [&](std::uint64_t done, std::uint64_t total) {
      emit_update_status(app, "PROGRESS", PayloadProgress{done, total});
      });
  if (downloaded) co_return UpdaterResult<void>{};
  auto& error = downloaded.error();
  switch (error.kind) {
    case platform::DownloadError::Kind::Status:
      // URLs in messages go through http::redact before they reach the page.
      co_return fail(make_error(Kind::Network, "Failed to download '" + http::redact(url) + "': HTTP status " +
                                                   std::to_string(error.status)));
    case platform::DownloadError::Kind::NoContentLength:
      co_return fail(make_error(Kind::Network, "Failed to get content length from '" + http::redact(url) + "'"));
    case platform::DownloadError::Kind::File:
      co_return fail(make_error(Kind::Io, platform::files::os_error_text(error.error_number)));
    case platform::DownloadError::Kind::Transfer: break;
  }
  // Transfer errors, and any kind not listed above, keep their own message as a network error.
  co_return fail(make_error(Kind::Network, std::move(error.message)));
}

// Downloads, verifies and unpacks into a fresh temporary directory, which goes
// with the result unless the installation step keeps it.
asio::awaitable<UpdaterResult<platform::files::TempDir>> fetch_package(framework::App& app, const Update& update) {
  auto directory = platform::files::TempDir::create(platform::temp_dir(), temp_dir_prefix());
  if (!directory) co_return fail(make_error(Kind::Io, directory.error()));
  // The archive is saved under the file name taken from the download URL.
  const auto name = files::file_name_of_url(update.download_url);
  if (!name) co_return fail(make_error(Kind::Io, name.error()));
  const fs::path archive = directory->path() / *name;
  if (auto downloaded = co_await download(app, update.download_url, archive); !downloaded) {
    co_return fail(downloaded.error());
  }
  // Checked after the download and before unpacking, so an unverified archive is never extracted,
  // and a release without a signature is refused.
  if (!update.signature) co_return fail(make_error(Kind::PubkeyButNoSignature));
  if (auto verified = verify_update_signature(archive, config::updater_pubkey(), *update.signature); !verified) {
    co_return fail(verified.error());
  }
  if (auto extracted = extract_update_archive(archive, directory->path()); !extracted) co_return fail(extracted.error());
  std::error_code ec;
  // Deleting the archive leaves only unpacked files at the top level, where install_update_package
  // looks for the installer; a failed delete fails the fetch.
  fs::remove(archive, ec);
  if (ec) co_return fail(io_error(ec));
  co_return std::move(directory).value();
}

UpdaterResult<void> start_detached(platform::Command command) {
  // Installers always run with their window shown, whatever the command asked.
  command.hidden = false;
  const auto started = platform::spawn_detached(command);
  if (!started) return fail(make_error(Kind::Io, started.error()));
  return {};
}

asio::awaitable<UpdaterResult<void>> install_msi(fs::path package, bool with_elevated_task) {
  const auto exe_name = executable_file_name();
  if (with_elevated_task && exe_name) {
    // Every ".exe" is cut from the name, so App.exe looks for the scheduled task "Update App -
    // Skip UAC".
    std::string product = *exe_name;
    for (auto pos = product.find(".exe"); pos != std::string::npos; pos = product.find(".exe", pos)) {
      product.erase(pos, 4);
    }
    const std::string task = "Update " + product + " - Skip UAC";
    platform::Command query{"schtasks", {"/QUERY", "/TN", task}, false};
    const auto queried = co_await platform::async_run_status(std::move(query));
    // Exit status 0 from the query means the task exists; otherwise, or when the query cannot run,
    // msiexec is used directly.
    if (queried && *queried == 0) {
      // The package moves out of the temporary directory into its parent and is named after the
      // executable, so <temp>/App.exe_1_download/pkg.msi becomes <temp>/App.msi.
      const fs::path moved = package.parent_path().parent_path() / fs::path(*exe_name).replace_extension("msi");
      std::error_code ec;
      fs::rename(package, moved, ec);
      if (ec) co_return fail(make_error(Kind::FrameworkApi, platform::files::os_error_text(ec.value())));
      package = moved;
      platform::Command run{"schtasks", {"/RUN", "/TN", task}, false};
      const auto ran = co_await platform::async_run_status(std::move(run));
      if (!ran) co_return fail(make_error(Kind::Io, ran.error()));
      // A task that ran but exited non-zero falls through to msiexec with the moved package.
      if (*ran == 0) co_return UpdaterResult<void>{};
    }
  }
  // /qf runs the installer with its full interactive interface.
  co_return start_detached({"msiexec.exe", {"/i", package.string(), "/qf"}});
}

asio::awaitable<UpdaterResult<void>> start_installer(const fs::path& installer, bool with_elevated_task) {
  // Only the exact extension .msi goes through msiexec; any other file is started directly.
  if (installer.extension() == ".msi") co_return co_await install_msi(installer, with_elevated_task);
  // Unpacked files carry no execute permission here.
  std::error_code ec;
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) co_return fail(io_error(ec));
  co_return start_detached({installer.string(), {}});
}

// Taken by the download that goes on to start its installer, and given back
// when that fails: the run ends for one installer only.
struct InstallerClaim {
  // Shared through the app's managed state, exchange(true) lets exactly one caller see false.
  std::atomic<bool> taken{false};
};

std::shared_ptr<InstallerClaim> installer_claim(framework::App& app) {
  if (auto claim = app.state<InstallerClaim>()) return claim;
  // Of two first calls at once, the claim registered first is the one both get.
  app.manage(std::make_shared<InstallerClaim>());
  return app.state<InstallerClaim>();
}

}  // namespace

// The public key and the signature both arrive as base64 of minisign text, so the decoded bytes
// must also be valid UTF-8.
UpdaterResult<std::string> decode_base64_text(std::string_view text) {
  auto bytes = codec::base64_decode(text);
  if (!bytes) return fail(make_error(Kind::Base64, bytes.error()));
  std::string decoded(bytes->begin(), bytes->end());
  std::string error;
  if (!codec::valid_utf8(decoded, &error)) return fail(make_error(Kind::Utf8, error));
  return decoded;
}

UpdaterResult<void> verify_update_signature(const fs::path& archive, std::string_view pubkey,
                                            std::string_view signature) {
  // The key and the signature are parsed before the archive is opened, so a bad key or signature
  // fails without touching the file.
  const auto key_text = decode_base64_text(pubkey);
  if (!key_text) return fail(key_text.error());
  const auto key = minisign::parse_public_key(*key_text);
  if (!key) return fail(make_error(Kind::Minisign, key.error()));
  const auto signature_text = decode_base64_text(signature);
  if (!signature_text) return fail(signature_text.error());
  const auto parsed = minisign::parse_signature(*signature_text);
  if (!parsed) return fail(make_error(Kind::Minisign, parsed.error()));
  std::ifstream data(archive, std::ios::binary);
  if (!data) return fail(errno_error());
  const auto verified = minisign::verify(*key, *parsed, data);
  if (!verified) return fail(make_error(Kind::Minisign, verified.error()));
  return {};
}

UpdaterResult<void> extract_update_archive(const fs::path& archive, const fs::path& directory) {
  const auto extracted = platform::extract_archive(archive, directory);
  if (extracted) return {};
  const auto& error = extracted.error();
  // Names that are not UTF-8 get their own error kind, and every other failure apart from I/O
  // becomes a zip error.
  switch (error.kind) {
    case zip::Error::Kind::Io: return fail(make_error(Kind::Io, error.message));
    case zip::Error::Kind::NameNotUtf8: return fail(make_error(Kind::FromUtf8Error, error.message));
    default: return fail(make_error(Kind::Zip, error.message));
  }
}

asio::awaitable<UpdaterResult<Installer>> install_update_package(framework::App& app,
                                                                 platform::files::TempDir directory,
                                                                 bool with_elevated_task) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // Only the top level is listed, and a listing error stops the loop and fails the installation.
  for (fs::directory_iterator it(directory.path(), ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) co_return fail(io_error(ec));
  // Listing order differs between file systems; name order makes the choice stable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  // With entries b.msi, a.exe and readme.txt, a.exe is chosen; folders and other extensions are
  // passed over.
  for (const auto& entry : entries) {
    const bool is_directory = entry.is_directory(ec);
    if (ec) co_return fail(io_error(ec));
    if (is_directory) continue;
    const auto extension = entry.path().extension();
    if (extension != ".exe" && extension != ".msi") continue;
    const auto claim = installer_claim(app);
    // Another task already holds the claim, so this one starts nothing and keeps no directory.
    if (claim->taken.exchange(true)) co_return Installer::Taken;
    const auto started = co_await start_installer(entry.path(), with_elevated_task);
    if (!started) {
      // Giving the claim back lets a later attempt start its installer.
      claim->taken.store(false);
      co_return fail(started.error());
    }
    // The installer runs from the directory: it stays on disk.
    directory.release();
    co_return Installer::Started;
  }
  co_return fail(make_error(Kind::Zip, "the update package holds no .exe or .msi installer at its top level"));
}

namespace {

// A failed step ends the task: the page shows the error, and the update
// window is brought forward with it.
void report_failure(framework::App& app, framework::Window& update_window, const UpdaterError& error) {
  emit_update_status(app, "ERROR", PayloadError{error.display()});
  if (const auto focused = update_window.set_focus(); !focused) {
    QLOG_ERROR(log::target(kLogTarget), "Failed to focus, error: {}", focused.error().message);
  }
}

}  // namespace

asio::awaitable<void> download_and_install_update(framework::Window update_window, Update update,
                                                  framework::AbortToken token) {
  auto found = update_window.app();
  if (!found) co_return;  // the application has gone: nobody is left to tell
  framework::App app = std::move(found).value();
  // PENDING goes out before any network work, so the page learns at once that the task has begun.
  emit_update_status(app, "PENDING", PayloadEmpty{});
  auto package = co_await fetch_package(app, update);
  // A cancel that came during verification or unpacking still stops here:
  // an aborted task reports nothing more, and its directory goes.
  if (token.aborted()) co_return;
  if (!package) co_return report_failure(app, update_window, package.error());
  // The directory is moved in, and install_update_package keeps it only when an installer starts.
  const auto installed = co_await install_update_package(app, std::move(package).value(), update.with_elevated_task);
  if (installed) {
    // The run ends for the installer, this task's or another download's that
    // asked for it already: nothing more to report.
    if (*installed == Installer::Started) app.exit_process(0);
    co_return;
  }
  // Checked again so that a cancel arriving while the installer step awaits leaves the failure
  // unreported.
  if (!token.aborted()) report_failure(app, update_window, installed.error());
}

}  // namespace quillon::updater
