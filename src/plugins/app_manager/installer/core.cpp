/*
 * Downloads a release package, unpacks it into a new temporary directory and runs the .msi found
 * there through PowerShell and msiexec. Each stage is reported to the caller as a JSON status
 * through the emitter. AppManager keeps a table of running tasks keyed by app name and guarded by
 * a mutex. register_install_task spawns a task, abort_app_install_task removes and aborts one, and
 * a finished task removes its own entry, matched by id so that a newer task under the same name
 * stays. Each stage's failures become InstallerError values, then error statuses.
 */
#include "plugins/app_manager/installer/core.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "plugins/app_manager/local_apps.hpp"
#include "quillon/platform/archive.hpp"
#include "quillon/platform/download.hpp"
#include "quillon/platform/paths.hpp"
#include "quillon/platform/process.hpp"
#include "quillon/platform/socket_watch.hpp"
#include "quillon/support/files.hpp"
#include "quillon/support/http.hpp"
#include "quillon/support/record.hpp"

namespace quillon::plugins::app_manager {
namespace {

using Kind = InstallerError::Kind;

InstallerError io(std::string message) { return {Kind::Io, std::move(message)}; }

// Downloads the package into `archive` chunk by chunk, reporting progress.
asio::awaitable<Result<void, InstallerError>> download_package(const Release& release,
                                                               const std::filesystem::path& archive,
                                                               const Emitter& emit) {
  http::Request request;
  request.url = release.download_url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", http::kUserAgent}};
  // The whole download may take up to 300 s, and each chunk must arrive within 5 s.
  request.total_timeout = std::chrono::seconds(300);
  request.chunk_timeout = std::chrono::seconds(5);
  request.watch_socket = platform::watch_socket;
  auto downloaded =
      co_await platform::download_file(std::move(request), archive, [&](std::uint64_t done, std::uint64_t total) {
      // Called with the bytes done and the total; each call emits one downloading status.
      emit(install_status::downloading(done, total));
      });
  if (downloaded) co_return Result<void, InstallerError>{};
  auto& error = downloaded.error();
  switch (error.kind) {
    case platform::DownloadError::Kind::Status:
      co_return fail(InstallerError{Kind::Network, "HTTP status " + std::to_string(error.status)});
    case platform::DownloadError::Kind::NoContentLength:
      co_return fail(
          InstallerError{Kind::Network, "Failed to get content length from '" + release.download_url + "'"});
    case platform::DownloadError::Kind::File: co_return fail(io(platform::files::os_error_text(error.error_number)));
    case platform::DownloadError::Kind::Transfer: break;
  }
  // Transfer errors reach this point and become network errors carrying the download's own
  // message.
  co_return fail(InstallerError{Kind::Network, std::move(error.message)});
}

// The download stage: the temporary directory holding the unpacked package.
asio::awaitable<Result<platform::files::TempDir, InstallerError>> download_stage(const Release& release, const Emitter& emit) {
  auto dir = create_download_dir(release);
  if (!dir) co_return fail(std::move(dir).error());
  auto name = files::file_name_of_url(release.download_url);
  // A URL from which no file name can be taken is reported as an I/O error.
  if (!name) co_return fail(io(name.error()));
  const auto archive = dir->path() / *name;
  if (auto downloaded = co_await download_package(release, archive, emit); !downloaded) {
    co_return fail(std::move(downloaded).error());
  }
  // The package is unpacked into the same directory that holds the archive.
  if (auto extracted = extract_zip_package(archive, dir->path()); !extracted) {
    co_return fail(std::move(extracted).error());
  }
  std::error_code ec;
  // remove returns false without an error when the file is already gone, and that case gets its
  // own message.
  if (!std::filesystem::remove(archive, ec) || ec) {
    co_return fail(io(ec ? platform::files::os_error_text(ec.value()) : "the downloaded archive has disappeared"));
  }
  co_return std::move(dir).value();
}

// The extension as the text after the last '.', none for dot files.
bool has_msi_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // Examples: "setup.msi" is true, while ".msi" (dot at 0), "setup.msix" and "SETUP.MSI" are
  // false, since the comparison is case-sensitive.
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "msi") == 0;
}

}  // namespace

Result<Release> read_release(const json::Value& value) {
  static constexpr auto kRelease =
      json::record<Release>("Release", json::field("app_name", &Release::app_name),
                            json::field("download_url", &Release::download_url),
                            json::field("signature", &Release::signature));
  return kRelease.read(value);
}

namespace install_status {
json::Value pending() { return "pending"; }
json::Value downloading(std::uint64_t downloaded, std::uint64_t total) {
  // Gives {"downloading": {"downloaded": n, "total": m}}, while the other statuses are a bare
  // string or an {"error": text} object.
  return {{"downloading", {{"downloaded", downloaded}, {"total", total}}}};
}
json::Value installing() { return "installing"; }
json::Value error(const std::string& text) { return {{"error", text}}; }
json::Value done() { return "done"; }
}  // namespace install_status

Result<void, AppManagerError> AppManager::register_install_task(Release release, Emitter emit) {
  // The app name is the table key, so a second install of the same app is refused while the first
  // is registered.
  std::string key = release.app_name;
  std::lock_guard lock(mutex_);
  if (tasks_.contains(key)) return fail(AppManagerError{AppManagerError::Kind::DuplicateTask, key});
  // Ids only increase, so each task of this manager gets a distinct id even when a name is reused.
  const std::uint64_t id = ++next_id_;
  // The body is a separate coroutine so that its arguments live in its own frame.
  auto task = framework::spawn([self = shared_from_this(), emit = std::move(emit), release = std::move(release), key,
                                id](framework::AbortToken token) {
    return run_task(self, emit, release, key, id, std::move(token));
  });
  // Filled before the lock is released, so the task's own removal comes after.
  tasks_.emplace(std::move(key), Entry{id, std::move(task)});
  return {};
}

asio::awaitable<void> AppManager::run_task(std::shared_ptr<AppManager> self, Emitter emit, Release release,
                                           std::string key, std::uint64_t id, framework::AbortToken token) {
  // finish runs once download_and_install_app has returned, whatever the outcome.
  co_await download_and_install_app(std::move(emit), std::move(release), std::move(token));
  self->finish(key, id);
}

void AppManager::abort_app_install_task(const std::string& name) {
  // The task is taken out of the table under the lock and aborted only after the lock is released.
  // An unknown name is ignored.
  std::optional<framework::Task> task;
  {
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(name);
    if (it == tasks_.end()) return;
    task = std::move(it->second.task);
    tasks_.erase(it);
  }
  task->abort();
}

void AppManager::finish(const std::string& name, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = tasks_.find(name);
  // A task whose entry was replaced by a newer task under the same name finds a different id, so
  // the newer entry stays.
  if (it != tasks_.end() && it->second.id == id) tasks_.erase(it);
}

std::shared_ptr<AppManager> make_app_manager() { return std::make_shared<AppManager>(); }

asio::awaitable<void> download_and_install_app(Emitter emit, Release release, framework::AbortToken token) {
  // An abort is checked before each stage, and an aborted task emits no further status, not even
  // an error.
  if (token.aborted()) co_return;
  emit(install_status::pending());
  auto dir = co_await download_stage(release, emit);
  if (token.aborted()) co_return;  // the directory goes with `dir`
  if (!dir) {
    emit(install_status::error(AppManagerError{AppManagerError::Kind::FailedToDownload, dir.error().text()}.text()));
    co_return;
  }
  emit(install_status::installing());
  if (token.aborted()) co_return;
  // The directory is moved into the installer, which holds it while msiexec runs.
  auto installed = co_await run_msi_installer(std::move(dir).value());
  if (!installed) {
    emit(install_status::error(
        AppManagerError{AppManagerError::Kind::FailedToInstall, installed.error().text()}.text()));
    co_return;
  }
  emit(install_status::done());
}

Result<platform::files::TempDir, InstallerError> create_download_dir(const Release& release) {
  // Names containing a slash, a backslash or NUL are rejected. The explicit length of 3 keeps the
  // NUL in the set.
  if (release.app_name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return fail(io("invalid input: the application name must be usable as part of one file name"));
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock reading before the epoch is treated as a failure.
  if (since_epoch.count() < 0) return fail(io("Unable to get Unix Epoch"));
  // The nanoseconds within the current second set the download directory name apart from one for
  // the same app made at a different moment. Example: 12.000000345 s after the epoch gives the
  // suffix 345.
  const auto subsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1000000000;
  auto dir = platform::files::TempDir::create(platform::temp_dir(),
                                    "download_" + release.app_name + "_" + std::to_string(subsec));
  if (!dir) return fail(io(dir.error()));
  return std::move(dir).value();
}

Result<void, InstallerError> extract_zip_package(const std::filesystem::path& archive,
                                                 const std::filesystem::path& target) {
  auto extracted = platform::extract_archive(archive, target);
  if (extracted) return {};
  const auto& error = extracted.error();
  // Archive errors map to an I/O error, a name-encoding error or a general zip error.
  switch (error.kind) {
    case zip::Error::Kind::Io: return fail(io(error.message));
    case zip::Error::Kind::NameNotUtf8: return fail(InstallerError{Kind::FromUtf8Error, error.message});
    default: return fail(InstallerError{Kind::Zip, error.message});
  }
}

bool windows_installer_succeeded(int exit_code) {
  // 1641 and 3010: installed, and a restart was started or is needed.
  return exit_code == 0 || exit_code == 1641 || exit_code == 3010;
}

asio::awaitable<Result<void, InstallerError>> run_msi_installer(platform::files::TempDir dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.path(), ec);
  if (ec) co_return fail(io(platform::files::os_error_text(ec.value())));
  std::optional<std::filesystem::path> msi;
  // The first entry whose name ends in .msi is used. Directory order is unspecified, so when there
  // are several .msi files the choice is arbitrary.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (has_msi_extension(it->path().filename().string())) {
      msi = it->path();
      break;
    }
  }
  // An error from increment ends the loop and is reported here.
  if (ec) co_return fail(io(platform::files::os_error_text(ec.value())));
  if (!msi) co_return fail(InstallerError{Kind::Installer, "the package holds no .msi file"});

  // The PowerShell line starts msiexec /i on the package passively, waits for it and exits with
  // its exit code, which async_run_status returns.
  auto command = hidden_powershell_command(kPowerShell);
  for (std::string arg : {"$p =", "Start-Process", "-Wait", "-PassThru", "-FilePath",
                          "$env:SYSTEMROOT\\System32\\msiexec.exe", "-ArgumentList", "/i,"}) {
    command.args.push_back(std::move(arg));
  }
  command.args.push_back("\"\"\"" + escape_ps_string(msi->string()) + "\"\"\"");
  command.args.push_back(", /passive");
  command.args.push_back(", /promptrestart;");
  command.args.push_back("exit $p.ExitCode");
  auto status = co_await platform::async_run_status(std::move(command));
  if (!status) co_return fail(io(status.error()));
  // Exit codes 0, 1641 and 3010 count as success, and any other code becomes an Installer error
  // naming the code.
  if (!windows_installer_succeeded(*status)) {
    co_return fail(
        InstallerError{Kind::Installer, "the Windows Installer ended with exit code " + std::to_string(*status)});
  }
  co_return Result<void, InstallerError>{};
}

}  // namespace quillon::plugins::app_manager
