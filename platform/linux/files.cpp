#include "quillon/platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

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
std::string partial_prefix(const std::string& name) { return "." + name + ".partial-"; }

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

// `who` names the file in the text ("" when the caller names it).
DocumentError not_regular(const std::string& who, mode_t mode) {
  return {DocumentError::Step::Open, who + "not a regular file (" + file_kind(mode) + ")"};
}

DocumentError os_failure(DocumentError::Step step, int error_number) { return {step, os_error_text(error_number)}; }

// Reads all that `fd` holds, once fstat shows a regular file: checked on
// what was opened, since the path may have changed after it was looked at.
Result<std::string, DocumentError> read_regular(const Fd& fd, const std::string& who) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_failure(DocumentError::Step::Open, errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(who, st.st_mode));
  std::string text;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_failure(DocumentError::Step::Read, errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Opens `relative` beneath the folder `dir`, following no symbolic link on
// the way: one swapped in fails the open with ELOOP.
Fd open_beneath(int dir, const std::filesystem::path& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return Fd(static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how)));
}

Result<Fd> open_root(const BeneathRoot& entry) {
  Fd root(::open(entry.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail(os_error_text(errno));
  return root;
}

// The folder that holds an entry, opened for reading, and the entry's name in it.
struct InFolder {
  Fd dir;
  std::string name;
};

Result<InFolder> open_folder_of(const BeneathRoot& entry) {
  auto root = open_root(entry);
  if (!root) return fail(std::move(root).error());
  const std::filesystem::path parent = entry.relative.parent_path();
  Fd dir = open_beneath(root->get(), parent.empty() ? "." : parent, O_RDONLY | O_DIRECTORY);
  if (!dir.valid()) return fail(os_error_text(errno));
  return InFolder{std::move(dir), entry.relative.filename().string()};
}

// A new temporary file for `name` in `dir`, named by partial_prefix.
Result<std::pair<Fd, std::string>> create_partial(int dir, const std::string& name) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temp = partial_prefix(name) + random_suffix();
    Fd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.valid()) return std::pair{std::move(file), std::move(temp)};
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

// Writes `bytes` to a temporary file in `dir`, flushes it to disk and renames
// it over `name` there: a regular file (whose permissions the new one keeps)
// or a link is replaced, a missing one created; anything else is refused
// before the temporary file is made.
Status replace_in(const Fd& dir, const std::string& name, std::string_view bytes) {
  struct stat st {};
  const bool existed = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existed && errno != ENOENT) return fail(os_error_text(errno));
  if (existed && S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (existed && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(not_regular("", st.st_mode).text);
  auto partial = create_partial(dir.get(), name);
  if (!partial) return fail(std::move(partial).error());
  Fd& file = partial->first;
  const std::string& temp = partial->second;
  auto abandon = [&](int err) {
    file.reset();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return fail(os_error_text(err));
  };
  if (existed && S_ISREG(st.st_mode) && ::fchmod(file.get(), st.st_mode & 07777) != 0) return abandon(errno);
  if (const int err = file.write_all(bytes)) return abandon(err);
  if (::fsync(file.get()) != 0) return abandon(errno);
  if (file.close() != 0) return abandon(errno);
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return abandon(errno);
  if (::fsync(dir.get()) != 0) return fail(os_error_text(errno));
  return {};
}

// The names in the folder `dir`, without "." and "..": 0 or an error number.
int list_names(int dir, std::vector<std::string>& names) {
  Fd own(::dup(dir));
  if (!own.valid()) return errno;
  DIR* stream = ::fdopendir(own.get());
  if (stream == nullptr) return errno;
  own.release();
  const std::unique_ptr<DIR, int (*)(DIR*)> owner(stream, ::closedir);
  ::rewinddir(stream);  // the duplicate shares its position with `dir`
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) return errno;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Removes `name` in `dir` and, for a directory, all it holds; a link is
// removed, never followed. 0 or an error number.
int remove_tree(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR) return errno;
  const Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.valid()) return errno;
  std::vector<std::string> names;
  if (const int err = list_names(sub.get(), names)) return err;
  for (const auto& inner : names) {
    if (const int err = remove_tree(sub.get(), inner)) return err;
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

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
  const std::string who = path.string() + " is ";
  // Checked before opening: opening a device can have effects of its own. A
  // directory is left to open(), which refuses it with its own error.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(not_regular(who, st.st_mode));
  }
  const Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(os_failure(DocumentError::Step::Open, errno));
  return read_regular(fd, who);
}

Status replace_file(const std::filesystem::path& link, std::string_view bytes) {
  // Through a link, the file it leads to is replaced: the link stays a link.
  auto target = link_target(link);
  if (!target) return fail(std::move(target).error());
  const Fd dir(::open(directory_of(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(os_error_text(errno));
  return replace_in(dir, target->filename().string(), bytes);
}

std::vector<std::filesystem::path> remove_replace_leftovers(const std::filesystem::path& link) {
  std::vector<std::filesystem::path> removed;
  const auto target = link_target(link);
  if (!target) return removed;
  const std::string prefix = partial_prefix(target->filename().string());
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

Result<std::string> read_file(const BeneathRoot& file) {
  auto root = open_root(file);
  if (!root) return fail(std::move(root).error());
  // Looked at first through a handle that opens nothing, so a FIFO or device
  // is refused before it is opened.
  struct stat st {};
  {
    const Fd path = open_beneath(root->get(), file.relative, O_PATH);
    if (!path.valid() || ::fstat(path.get(), &st) != 0) return fail(os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular("", st.st_mode).text);
  const Fd fd = open_beneath(root->get(), file.relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) return fail(os_error_text(errno));
  auto text = read_regular(fd, "");
  if (!text) return fail(std::move(text).error().text);
  return std::move(*text);
}

bool exists(const BeneathRoot& entry) {
  const auto root = open_root(entry);
  return root && open_beneath(root->get(), entry.relative, O_PATH).valid();
}

Result<std::vector<DirectoryEntry>> read_directory(const BeneathRoot& dir) {
  auto root = open_root(dir);
  if (!root) return fail(std::move(root).error());
  const Fd fd = open_beneath(root->get(), dir.relative, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return fail(os_error_text(errno));
  std::vector<std::string> names;
  if (const int err = list_names(fd.get(), names)) return fail(os_error_text(err));
  std::sort(names.begin(), names.end());
  std::vector<DirectoryEntry> entries;
  for (auto& name : names) {
    struct stat own {}, led_to {};
    const bool is_symlink = ::fstatat(fd.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    const bool seen = ::fstatat(fd.get(), name.c_str(), &led_to, 0) == 0;
    entries.push_back({std::move(name), seen && S_ISDIR(led_to.st_mode), seen && S_ISREG(led_to.st_mode), is_symlink});
  }
  return entries;
}

Status write_file(const BeneathRoot& file, std::string_view bytes) {
  auto folder = open_folder_of(file);
  if (!folder) return fail(std::move(folder).error());
  return replace_in(folder->dir, folder->name, bytes);
}

Status make_directory(const BeneathRoot& dir, bool recursive) {
  if (!recursive) {
    auto folder = open_folder_of(dir);
    if (!folder) return fail(std::move(folder).error());
    if (::mkdirat(folder->dir.get(), folder->name.c_str(), 0777) != 0) return fail(os_error_text(errno));
    return {};
  }
  // The root is the caller's own folder, not a path it checked: made as it is named.
  std::error_code ec;
  std::filesystem::create_directories(dir.root, ec);
  if (ec) return fail(os_error_text(ec.value()));
  auto root = open_root(dir);
  if (!root) return fail(std::move(root).error());
  Fd current = std::move(*root);
  for (const auto& part : dir.relative) {
    if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    Fd next = open_beneath(current.get(), part, O_PATH | O_DIRECTORY);
    if (!next.valid()) return fail(os_error_text(errno));
    current = std::move(next);
  }
  return {};
}

Status remove_entry(const BeneathRoot& entry, bool recursive) {
  auto folder = open_folder_of(entry);
  if (!folder) return fail(std::move(folder).error());
  struct stat st {};
  if (::fstatat(folder->dir.get(), folder->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode) && !recursive) return fail("a directory is only removed recursively");
  if (const int err = remove_tree(folder->dir.get(), folder->name)) return fail(os_error_text(err));
  return {};
}

Status rename_entry(const BeneathRoot& from, const BeneathRoot& to) {
  auto from_folder = open_folder_of(from);
  if (!from_folder) return fail(std::move(from_folder).error());
  auto to_folder = open_folder_of(to);
  if (!to_folder) return fail(std::move(to_folder).error());
  if (::renameat(from_folder->dir.get(), from_folder->name.c_str(), to_folder->dir.get(), to_folder->name.c_str()) != 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace quillon::platform::files
