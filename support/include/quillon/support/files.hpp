#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "quillon/support/result.hpp"

namespace quillon::files {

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

// The archive file name of a download URL: the text after the last '/', with
// query and fragment dropped. Refuses "", ".", "..", '/', '\\', ':' and
// control characters (the error says why).
Result<std::string> download_file_name(std::string_view url);

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`, so a crash leaves the old or the new document.
Status replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillon::files
