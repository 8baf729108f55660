/*
 * Builds test inputs: a shell runner, deterministic filler bytes, and ZIP archives written field
 * by field in little-endian order. stored_entry fills a RawEntry for build_zip, which writes each
 * local header and its data, then the central directory, then the end record.
 */
#include "quillon/testing/package_fixtures.hpp"

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quillon::test {

// std::system runs the line through the shell after the cd; a command ended by a signal yields -1.
int run_in(const std::filesystem::path& dir, const std::string& command) {
  std::string line = "cd '" + dir.string() + "' && " + command;
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sample_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  static constexpr std::string_view words[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ", "\n", "\x01\xff"};
  std::string out;
  // Whole words are appended until the target is reached, then resize cuts the excess, so the
  // result is exactly size bytes and the same seed repeats it.
  while (out.size() < size) {
    out += words[rng() % std::size(words)];
    if (rng() % 5 == 0) out += static_cast<char>(rng());
  }
  out.resize(size);
  return out;
}

namespace {
// Writes the low 16 bits least significant byte first: 0x1234 appends 0x34, then 0x12.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
}  // namespace

RawEntry stored_entry(std::string name, std::string content) {
  RawEntry e;
  e.name = std::move(name);
  e.crc32 = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  e.uncompressed_size = content.size();
  e.data = std::move(content);
  return e;
}

std::string build_zip(const std::vector<RawEntry>& entries, std::string_view comment) {
  std::string out, central;
  for (const auto& e : entries) {
    // Taken before the header is written, because the central record must point at the start of
    // its local header.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);  // time and date
    put32(out, e.crc32);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, static_cast<std::uint32_t>(e.uncompressed_size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, 0x031E);  // made by unix
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, e.crc32);
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put32(central, static_cast<std::uint32_t>(e.uncompressed_size));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // A regular file mode sits in the upper 16 bits of the external attributes, matching the Unix
    // made-by value.
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += e.name;
  }
  // The directory starts right after the last entry's data, and the end record repeats the entry
  // count for this disk and in total.
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace quillon::test
