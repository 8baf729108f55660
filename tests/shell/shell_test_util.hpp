/*
 * File helpers for the shell's unit tests. TempDir wraps a platform temporary directory created
 * under the system temporary path and throws if creation fails. read_file and write_file move raw
 * bytes with no text-mode translation. write_file creates missing parent directories and
 * truncates, so a test can place a file anywhere in one call.
 */
#pragma once
// Small file helpers shared by the shell's unit tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quillon/platform/files.hpp"

namespace quillon::shell_test {

// A fresh directory under the system temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() : dir_(make()) {}
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  static platform::files::TempDir make() {
    auto dir = platform::files::TempDir::create(std::filesystem::temp_directory_path(), "quillon-shell-test-");
    if (!dir) throw std::runtime_error(dir.error());
    return std::move(dir).value();
  }
  platform::files::TempDir dir_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quillon::shell_test
