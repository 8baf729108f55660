/*
 * Finds per-user locations and facts for this process on Linux: the data and temp directories from
 * environment variables, falling back to the password database or fixed defaults, the executable
 * path, the user's name, and a URL opener. Environment values count only when absolute, so
 * relative or unset ones fall through to the next source.
 */
#include "quillon/platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "quillon/platform/process.hpp"
#include "quillon/platform/files.hpp"

namespace quillon::platform {
namespace {

// An empty or relative value is treated like an unset one.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// The password-database entry of the effective user: (home, login name).
std::optional<std::pair<std::string, std::string>> own_passwd_entry() {
  // sysconf gives -1 when there is no fixed limit, and then a 16384-byte buffer is used; a buffer
  // that is too small makes the lookup fail, giving nullopt.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::make_pair(std::string(found->pw_dir ? found->pw_dir : ""), std::string(found->pw_name ? found->pw_name : ""));
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  // Reached only when XDG_DATA_HOME and HOME are both unset or relative; a relative home from the
  // database is rejected too.
  if (auto entry = own_passwd_entry(); entry && !entry->first.empty() && entry->first[0] == '/') {
    return std::filesystem::path(entry->first) / ".local" / "share";
  }
  return std::nullopt;
}

std::filesystem::path temp_dir() { return absolute_env("TMPDIR").value_or("/tmp"); }

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  // Resolves the /proc link to the running binary's absolute path.
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  return path;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

Result<std::string> user_name() {
  // Empty names from either source are skipped.
  if (auto entry = own_passwd_entry(); entry && !entry->second.empty()) return entry->second;
  if (const char* user = std::getenv("USER"); user != nullptr && user[0] != '\0') return std::string(user);
  return fail(std::string("the current user has no name"));
}

Status open_with_default_handler(const std::string& url) {
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    // Refuses any byte below 0x20 and DEL, so a URL containing a newline fails.
    if (b < 0x20 || b == 0x7F) return fail(std::string("refused to open a URL with control characters"));
  }
  // A leading dash would be read as an option by the handler.
  if (url.empty() || url[0] == '-') return fail("refused to open \"" + url + "\"");
  // The handler runs detached in a new session, so this returns once it has started rather than
  // when it ends.
  return spawn_detached(Command{"xdg-open", {url}});
}

}  // namespace quillon::platform
