#pragma once
// Scratch folders, sample bytes and archives written byte by byte, for the
// tests of reading, verifying and unpacking packages.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/testing/harness.hpp"

namespace quillon::test {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Runs a shell command in `dir`; returns its exit status.
int run_in(const std::filesystem::path& dir, const std::string& command);

// Deterministic bytes that compress well enough to need several pieces.
std::string sample_bytes(std::size_t size, unsigned seed = 1);

// One entry of an archive written byte by byte, for names and methods that
// ordinary tools refuse to produce.
struct RawEntry {
  std::string name;
  std::string data;  // the bytes as stored (already compressed for method != 0)
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t flags = 0;
};
RawEntry stored_entry(std::string name, std::string content);
// A whole archive: local headers and data, central directory, end record.
std::string build_zip(const std::vector<RawEntry>& entries, std::string_view comment = {});

}  // namespace quillon::test
