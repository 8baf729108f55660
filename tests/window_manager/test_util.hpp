/*
 * Helpers shared by the window manager tests. They cover reading a whole file as bytes and
 * overwriting one, waiting by polling for a condition that is set asynchronously, and giving each
 * test its own temporary directory that lives as long as the TempFolder object.
 */
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "quillon/platform/files.hpp"

namespace quillon::plugins::window_manager::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The truncate flag makes the file hold exactly `bytes` afterwards. The temporary stream flushes
  // and closes at the end of this statement.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Polls `condition` until it holds or `limit` has passed; the result is the last answer.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The deadline is checked only after a failed poll, so a condition that already holds returns
    // true even with a zero limit.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A fresh directory per test, removed afterwards.
class TempFolder {
 public:
  TempFolder() : dir_(platform::files::TempDir::create(std::filesystem::temp_directory_path(), "wm-test-").value()) {}
  // Joins `name` onto the directory without creating anything there.
  std::filesystem::path path(const std::string& name) const { return dir_.path() / name; }

 private:
  platform::files::TempDir dir_;
};

}  // namespace quillon::plugins::window_manager::testing
