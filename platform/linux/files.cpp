#include "quillon/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sodium.h>

#include "fd.hpp"

namespace quillon::platform::files {
namespace {

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::string out(6, 'x');
  for (char& c : out) c = kChars[randombytes_uniform(sizeof kChars - 1)];
  return out;
}

Status sync_directory(const std::filesystem::path& dir) {
  const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
}

// The file that `path` leads to: links in its last component followed, a
// relative link read from the link's own directory. A missing file is its own
// end (replace_file creates it there).
Result<std::filesystem::path> link_target(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return fail(os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail(os_error_text(ELOOP));
}

// The temporary files of replace_file: "." + the name + ".partial-" + six
// letters and digits, beside the target.
std::string partial_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".partial-";
}

std::filesystem::path directory_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : ".";
}

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "of another kind";
}

DocumentError not_regular(const std::filesystem::path& path, mode_t mode) {
  return {DocumentError::Step::Open, path.string() + " is not a regular file (" + file_kind(mode) + ")"};
}

DocumentError os_failure(DocumentError::Step step, int error_number) { return {step, os_error_text(error_number)}; }

}  // namespace

std::string os_error_text(int error_number) {
  char buf[256];
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

Result<TempDir> TempDir::create(const std::filesystem::path& parent, std::string_view prefix) {
  // The prefix names one directory entry; it must not lead elsewhere.
  if (prefix.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fail("invalid temporary directory prefix: " + std::string(prefix.substr(0, prefix.find('\0'))));
  }
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path candidate = parent / (std::string(prefix) + random_suffix());
    if (::mkdir(candidate.c_str(), 0700) == 0) return TempDir(std::move(candidate));
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::filesystem::path TempDir::release() {
  std::filesystem::path kept = std::move(path_);
  path_.clear();
  return kept;
}


Result<std::string, DocumentError> read_document(const std::filesystem::path& path) {
  // Checked before opening: opening a device can have effects of its own. A
  // directory is left to open(), which refuses it with its own error.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(not_regular(path, st.st_mode));
  }
  const Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(os_failure(DocumentError::Step::Open, errno));
  // Checked again on what was opened: the path may have changed in between.
  if (::fstat(fd.get(), &st) != 0) return fail(os_failure(DocumentError::Step::Open, errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(path, st.st_mode));
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_failure(DocumentError::Step::Read, errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

Status replace_file(const std::filesystem::path& link, std::string_view bytes) {
  // Through a link, the file it leads to is replaced: the link stays a link.
  auto resolved = link_target(link);
  if (!resolved) return fail(std::move(resolved).error());
  const std::filesystem::path& target = *resolved;
  const std::filesystem::path dir = directory_of(target);
  std::string temp = (dir / (partial_prefix(target) + "XXXXXX")).string();
  Fd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid()) return fail(os_error_text(errno));
  auto abandon = [&](int err) {
    file.reset();
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  // Keep the permissions of the document being replaced.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(file.get(), st.st_mode & 07777) != 0) return abandon(errno);
  if (const int err = file.write_all(bytes)) return abandon(err);
  if (::fsync(file.get()) != 0) return abandon(errno);
  if (file.close() != 0) return abandon(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  return sync_directory(dir);
}

std::vector<std::filesystem::path> remove_replace_leftovers(const std::filesystem::path& link) {
  std::vector<std::filesystem::path> removed;
  const auto target = link_target(link);
  if (!target) return removed;
  const std::string prefix = partial_prefix(*target);
  auto is_leftover = [&prefix](const std::string& name) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory_of(*target), ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    std::error_code entry_ec;
    if (!is_leftover(path.filename().string())) continue;
    if (it->symlink_status(entry_ec).type() != std::filesystem::file_type::regular) continue;
    if (std::filesystem::remove(path, entry_ec)) removed.push_back(path);
  }
  return removed;
}

}  // namespace quillon::platform::files
