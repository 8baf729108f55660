#pragma once
// Files on disk: temporary directories and documents replaced atomically.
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
// link stays. The temporary file is named "." + the name + ".partial-" + six
// letters and digits.
Status replace_file(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files that interrupted replace_file calls for
// `target` left behind (regular files of exactly that name pattern, beside
// the file that `target` leads to) and returns their paths.
std::vector<std::filesystem::path> remove_replace_leftovers(const std::filesystem::path& target);

}  // namespace quillon::platform::files
