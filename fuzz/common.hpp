#pragma once
// Shared by the fuzz targets: a property check that stops the run with a
// message, and a scratch directory for targets that read or write files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "quillon/platform/files.hpp"

namespace quillon::fuzz {

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::quillon::fuzz::property_failed(#condition, __FILE__, __LINE__))

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits off the text before the first NUL (all of `rest` when there is none).
inline std::string_view take_until_nul(std::string_view& rest) {
  const auto nul = rest.find('\0');
  const std::string_view head = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return head;
}

// A directory of this process, on tmpfs when there is one (files are written
// and synced on every input), removed when the process exits normally.
inline const std::filesystem::path& scratch_dir() {
  static const platform::files::TempDir dir = [] {
    auto made = platform::files::TempDir::create("/dev/shm", "quillon-fuzz-");
    if (!made) made = platform::files::TempDir::create(std::filesystem::temp_directory_path(), "quillon-fuzz-");
    FUZZ_CHECK(made.has_value());
    return std::move(made).value();
  }();
  return dir.path();
}

}  // namespace quillon::fuzz
