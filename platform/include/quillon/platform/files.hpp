#pragma once
// Files on disk: temporary directories, documents replaced atomically, and
// entries below a folder reached without leaving it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/support/result.hpp"

namespace quillon::platform::files {

// The text of an operating-system error number, as I/O errors are shown:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// A directory created exclusively (mode 0700) under `parent` as prefix + six
// random letters and digits; removed with its contents when the object dies,
// unless release() was called.
class TempDir {
 public:
  static Result<TempDir> create(const std::filesystem::path& parent, std::string_view prefix);
  TempDir(TempDir&&) noexcept;
  TempDir& operator=(TempDir&&) noexcept;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path release();  // keeps the directory on disk

 private:
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// Why read_document failed: the step, and an operating-system error text or
// what stands at the path instead of a regular file.
struct DocumentError {
  enum class Step { Open, Read };
  Step step;
  std::string text;
};

// Reads the whole of a document that replace_file keeps up to date. A missing
// file is created empty (links are followed). A FIFO, socket or device at the
// path is refused before it is opened and a directory cannot be opened, so
// the path is left as it was and nothing waits for a writer.
Result<std::string, DocumentError> read_document(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`, so a crash leaves the old or the new document.
// When `target` is a symbolic link, the file it leads to is replaced and the
// link stays. Only a regular file is replaced: a directory, FIFO, socket or
// device there is refused and left as it was. The temporary file is named
// "." + the name + ".partial-" + six letters and digits.
Status replace_file(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files that interrupted replace_file calls for
// `target` left behind (regular files of exactly that name pattern, beside
// the file that `target` leads to) and returns their paths.
std::vector<std::filesystem::path> remove_replace_leftovers(const std::filesystem::path& target);

// An entry below a folder, named as a canonical path names it: `relative` is
// not empty and holds no ".", ".." or symbolic link. The operations below
// resolve it from the opened `root` with the kernel (openat2 with
// RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS), so a link
// swapped into the path after the caller checked it fails the operation
// ("Too many levels of symbolic links") instead of leading out of `root`.
struct BeneathRoot {
  std::filesystem::path root;
  std::filesystem::path relative;
};

// The whole of a regular file. Anything else is refused before it is opened
// (a FIFO would wait for a writer, a device may act on being opened) and
// again on what was opened.
Result<std::string> read_file(const BeneathRoot& file);

// Whether something is there; failures count as nothing.
bool exists(const BeneathRoot& entry);

struct DirectoryEntry {
  std::string name;
  bool is_dir;      // these two follow a link in the folder
  bool is_file;
  bool is_symlink;
};
// A folder's entries, by name.
Result<std::vector<DirectoryEntry>> read_directory(const BeneathRoot& dir);

// Replaces the entry with a regular file holding `bytes`, as replace_file
// does, through a temporary file in the same folder: a regular file or a
// link there is replaced (the link, not what it leads to), a missing one is
// created; a directory, FIFO, socket or device is refused and left as it was.
Status write_file(const BeneathRoot& file, std::string_view bytes);

// Makes the directory; `recursive` also makes missing folders above it (the
// root among them) and takes an existing directory as made.
Status make_directory(const BeneathRoot& dir, bool recursive);

// Removes the entry (a link itself, never what it leads to); a directory only
// when `recursive`, with all it holds.
Status remove_entry(const BeneathRoot& entry, bool recursive);

// Renames the entry `from` (a link itself) to `to`, replacing what `to` names.
Status rename_entry(const BeneathRoot& from, const BeneathRoot& to);

}  // namespace quillon::platform::files
