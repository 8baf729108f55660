/*
 * Opens a zip archive on disk as a byte source read by offset, and extracts its entries below a
 * target folder. extract_archive walks each entry's folders one opened descriptor at a time,
 * creating them with open_subdir, so no symbolic link in the target tree is followed. A leaf that
 * is a link, or that is the archive file itself, is refused before the entry's bytes are streamed
 * into a new, truncated file.
 */
#include "quillon/platform/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "fd.hpp"
#include "quillon/platform/files.hpp"

namespace quillon::platform {
namespace {

using zip::Error;

Error io_error(int err) { return {Error::Kind::Io, files::os_error_text(err)}; }

Error symlink_in_way(std::string_view name) {
  return {Error::Kind::Io, "refusing to write through a symbolic link: " + zip::shown(name)};
}

class FileBytes final : public zip::ByteSource {
 public:
  FileBytes(Fd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  // pread takes the offset itself, so reads share no file position; a short count, or 0 past the
  // end, is returned as is.
  Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t n) const override {
    for (;;) {
      const ssize_t got = ::pread(fd_.get(), buf, n, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return fail(files::os_error_text(errno));
    }
  }

 private:
  Fd fd_;
  std::uint64_t size_;
};

// Opens (creating when missing) the directory `part` below `parent` without
// following a symbolic link.
Result<Fd, Error> open_subdir(int parent, const std::string& part, std::string_view name) {
  // EEXIST is accepted so that an existing folder is reused; the openat below decides whether it
  // is a usable folder.
  if (::mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST) return fail(io_error(errno));
  int fd = ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Fd(fd);
  // errno is kept before fstatat can overwrite it, and fstatat only picks a clearer text for a
  // link in the way.
  int err = errno;
  struct stat st {};
  if (::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return fail(symlink_in_way(name));
  }
  return fail(io_error(err));
}

}  // namespace

Result<zip::Archive, Error> open_archive(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(io_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io_error(errno));
  // open() succeeds on a directory with O_RDONLY, so a directory is refused here.
  if (S_ISDIR(st.st_mode)) return fail(io_error(EISDIR));
  return zip::Archive::open(std::make_unique<FileBytes>(std::move(fd), static_cast<std::uint64_t>(st.st_size)));
}

Result<void, Error> extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& target) {
  auto archive = open_archive(archive_path);
  if (!archive) return fail(std::move(archive).error());
  struct stat archive_st {};
  // The archive's device and inode are kept to recognise an entry that names the archive itself.
  if (::stat(archive_path.c_str(), &archive_st) != 0) return fail(io_error(errno));
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail(io_error(errno));

  const auto& entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].raw_name;
    auto path = zip::entry_path(name);
    if (!path) return fail(std::move(path).error());
    const auto& parts = path->parts;
    // An entry whose parts are empty has nothing to create and is skipped.
    if (parts.empty()) continue;

    Fd dir;
    int dir_fd = root.get();
    // For "a/b/c.txt" this is 2, so folders a and b are opened and c.txt is written in b; for a
    // folder entry "a/b/", both parts are folders.
    std::size_t dir_parts = path->is_dir ? parts.size() : parts.size() - 1;
    for (std::size_t k = 0; k < dir_parts; ++k) {
      auto sub = open_subdir(dir_fd, parts[k], name);
      if (!sub) return fail(std::move(sub).error());
      // Moving into dir closes the previous folder, and dir_fd follows the newest one.
      dir = std::move(*sub);
      dir_fd = dir.get();
    }
    if (path->is_dir) continue;

    const std::string& leaf = parts.back();
    struct stat st {};
    if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(symlink_in_way(name));
      // Writing over the archive with O_TRUNC would empty the file that is still being read.
      if (st.st_dev == archive_st.st_dev && st.st_ino == archive_st.st_ino) {
        return fail(zip::invalid("Entry would overwrite the archive itself: " + zip::shown(name)));
      }
    }
    Fd file(::openat(dir_fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    // ELOOP comes from O_NOFOLLOW when a link appears after the fstatat check.
    if (!file.valid()) return fail(errno == ELOOP ? symlink_in_way(name) : io_error(errno));
    auto copied = archive->read(i, [&](std::span<const char> bytes) -> Result<void, Error> {
      if (const int err = file.write_all({bytes.data(), bytes.size()})) return fail(io_error(err));
      return {};
    });
    if (!copied) return copied;
    // The close is checked so that a late write error fails the extraction.
    if (file.close() != 0) return fail(io_error(errno));
  }
  return {};
}

}  // namespace quillon::platform
