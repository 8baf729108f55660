#include "downloads.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "glib_ptr.hpp"
#include "quillon/framework/backend.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework::gtk {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("quillon::framework::gtk"); }

// WebKit does not say which frame starts a download, so its address
// stands for it: a document makes blob: addresses of its own origin only, and
// a download link counts only for an address of the document's origin.
bool from_app_origin(std::string_view uri) {
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  return uri.starts_with(kAppOrigin);
}

// The suggested name as one file name.
std::string file_name(const char* suggested) {
  std::string name = suggested ? suggested : "";
  std::replace(name.begin(), name.end(), '/', '_');
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

// Creates the first free one of "name.ext", "name (1).ext", "name (2).ext"...
// in `dir`: the download writes into the file it owns, so neither it replaces
// a file nor another writer takes the name between the choice and the write.
Outcome<std::filesystem::path> create_free_file(const std::filesystem::path& dir, const std::string& name) {
  const std::filesystem::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  for (unsigned n = 0;; ++n) {
    const std::filesystem::path path = dir / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
    const GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    const GObjectPtr<GFileOutputStream> stream(g_file_create(file.get(), G_FILE_CREATE_NONE, nullptr, &raw));
    if (stream) return path;
    const GErrorPtr error(raw);
    if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_EXISTS)) return quillon::fail(Error{error->message});
  }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  auto path = create_free_file(downloads ? downloads : g_get_home_dir(), file_name(suggested));
  if (!path) {
    QLOG_ERROR(logger(), "Cancelled a download: {}", path.error().message);
    webkit_download_cancel(download);
    return TRUE;
  }
  const GFreePtr<char> uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  QLOG_INFO(logger(), "Downloading to {}", path->string());
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string_view address = uri ? uri : "";
  if (!from_app_origin(address)) {
    QLOG_WARN(logger(), "Refused a download of `{}`: not of the app origin", address.substr(0, 200));
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace quillon::framework::gtk
