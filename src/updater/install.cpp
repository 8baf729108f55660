#include "updater/install.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "config.hpp"
#include "quillon/platform/archive.hpp"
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

UpdaterError io_error(const std::error_code& ec) { return make_error(Kind::Io, platform::files::os_error_text(ec.value())); }
UpdaterError errno_error() { return make_error(Kind::Io, platform::files::os_error_text(errno)); }

// The running executable's file name, when it is known and valid UTF-8.
std::optional<std::string> executable_file_name() {
  const auto path = platform::executable_path();
  if (!path) return std::nullopt;
  std::string name = path->filename().string();
  if (name.empty() || !codec::valid_utf8(name)) return std::nullopt;
  return name;
}

// Executable name, "_", the sub-second nanoseconds, "_download".
std::string temp_dir_prefix() {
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
  auto downloaded = co_await http::download(std::move(request), archive, [&](std::uint64_t done, std::uint64_t total) {
    emit_update_status(app, "PROGRESS", PayloadProgress{done, total});
  });
  if (downloaded) co_return UpdaterResult<void>{};
  auto& error = downloaded.error();
  switch (error.kind) {
    case http::DownloadError::Kind::Status:
      co_return fail(make_error(Kind::Network, "Failed to download '" + http::redact(url) + "': HTTP status " +
                                                   std::to_string(error.status)));
    case http::DownloadError::Kind::NoContentLength:
      co_return fail(make_error(Kind::Network, "Failed to get content length from '" + http::redact(url) + "'"));
    case http::DownloadError::Kind::File:
      co_return fail(make_error(Kind::Io, platform::files::os_error_text(error.error_number)));
    case http::DownloadError::Kind::Transfer: break;
  }
  co_return fail(make_error(Kind::Network, std::move(error.message)));
}

// Downloads, verifies and unpacks into `directory`; the installer is next.
asio::awaitable<UpdaterResult<void>> fetch_package(framework::App& app, const fs::path& directory,
                                                   const Update& update) {
  const auto name = files::download_file_name(update.download_url);
  if (!name) co_return fail(make_error(Kind::Io, name.error()));
  const fs::path archive = directory / *name;
  if (auto downloaded = co_await download(app, update.download_url, archive); !downloaded) co_return downloaded;
  if (!update.signature) co_return fail(make_error(Kind::PubkeyButNoSignature));
  if (auto verified = verify_update_signature(archive, config::updater_pubkey(), *update.signature); !verified) {
    co_return verified;
  }
  if (auto extracted = extract_update_archive(archive, directory); !extracted) co_return extracted;
  std::error_code ec;
  fs::remove(archive, ec);
  if (ec) co_return fail(io_error(ec));
  co_return UpdaterResult<void>{};
}

// Ends the process once an installer has started: `directory` stays on disk,
// for the installer runs from it. Until then the directory goes with the
// task, so an installer that cannot start leaves nothing behind.
[[noreturn]] void exit_for_installer(framework::App& app, platform::files::TempDir& directory) {
  directory.release();
  app.exit_process(0);
}

UpdaterError start_detached(framework::App& app, platform::Command command, platform::files::TempDir& directory) {
  command.hidden = false;
  const auto started = platform::spawn_detached(command);
  if (!started) return make_error(Kind::Io, started.error());
  exit_for_installer(app, directory);
}

asio::awaitable<UpdaterError> install_msi(framework::App& app, platform::files::TempDir& directory, fs::path package,
                                          bool with_elevated_task) {
  const auto exe_name = executable_file_name();
  if (with_elevated_task && exe_name) {
    std::string product = *exe_name;
    for (auto pos = product.find(".exe"); pos != std::string::npos; pos = product.find(".exe", pos)) {
      product.erase(pos, 4);
    }
    const std::string task = "Update " + product + " - Skip UAC";
    platform::Command query{"schtasks", {"/QUERY", "/TN", task}, false};
    const auto queried = co_await platform::async_run_status(std::move(query));
    if (queried && *queried == 0) {
      const fs::path moved = package.parent_path().parent_path() / fs::path(*exe_name).replace_extension("msi");
      std::error_code ec;
      fs::rename(package, moved, ec);
      if (ec) co_return make_error(Kind::FrameworkApi, platform::files::os_error_text(ec.value()));
      package = moved;
      platform::Command run{"schtasks", {"/RUN", "/TN", task}, false};
      const auto ran = co_await platform::async_run_status(std::move(run));
      if (!ran) co_return make_error(Kind::Io, ran.error());
      if (*ran == 0) exit_for_installer(app, directory);
    }
  }
  co_return start_detached(app, {"msiexec.exe", {"/i", package.string(), "/qf"}}, directory);
}

}  // namespace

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
  switch (error.kind) {
    case zip::Error::Kind::Io: return fail(make_error(Kind::Io, error.message));
    case zip::Error::Kind::NameNotUtf8: return fail(make_error(Kind::FromUtf8Error, error.message));
    default: return fail(make_error(Kind::Zip, error.message));
  }
}

asio::awaitable<UpdaterError> install_update_package(framework::App& app, platform::files::TempDir directory,
                                                     bool with_elevated_task) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(directory.path(), ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) co_return io_error(ec);
  // Listing order differs between file systems; name order makes the choice stable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const bool is_directory = entry.is_directory(ec);
    if (ec) co_return io_error(ec);
    if (is_directory) continue;
    const auto extension = entry.path().extension();
    if (extension != ".exe" && extension != ".msi") continue;
    if (extension == ".msi") co_return co_await install_msi(app, directory, entry.path(), with_elevated_task);
    // Unpacked files carry no execute permission here.
    fs::permissions(entry.path(), fs::perms::owner_exec, fs::perm_options::add, ec);
    if (ec) co_return io_error(ec);
    co_return start_detached(app, {entry.path().string(), {}}, directory);
  }
  co_return make_error(Kind::Zip, "the update package holds no .exe or .msi installer at its top level");
}

namespace {

// Returns only when no installer was started: the failure, or none when the
// task was aborted before the installer.
asio::awaitable<std::optional<UpdaterError>> download_and_install(framework::App& app, const Update& update,
                                                                  const framework::AbortToken& token) {
  auto directory = platform::files::TempDir::create(platform::temp_dir(), temp_dir_prefix());
  if (!directory) co_return make_error(Kind::Io, directory.error());
  if (auto fetched = co_await fetch_package(app, directory->path(), update); !fetched) co_return fetched.error();
  // A cancel that came during verification or unpacking still stops here.
  if (token.aborted()) co_return std::nullopt;
  co_return co_await install_update_package(app, std::move(directory).value(), update.with_elevated_task);
}

}  // namespace

asio::awaitable<void> download_and_install_update(framework::Window update_window, Update update,
                                                  framework::AbortToken token) {
  auto found = update_window.app();
  if (!found) co_return;  // the application has gone: nobody is left to tell
  framework::App app = std::move(found).value();
  emit_update_status(app, "PENDING", PayloadEmpty{});
  const auto failure = co_await download_and_install(app, update, token);
  // An aborted task reports nothing more; its directory is already gone.
  if (!failure || token.aborted()) co_return;
  emit_update_status(app, "ERROR", PayloadError{failure->display()});
  if (const auto focused = update_window.set_focus(); !focused) {
    QLOG_ERROR(log::target(kLogTarget), "Failed to focus, error: {}", focused.error().message);
  }
}

}  // namespace quillon::updater
