#pragma once
// The data of the in-process benchmarks, made once per run in a temporary
// directory: a 200 MiB package of generated files, the same package as a
// deflate ZIP (by the zip tool), as zstd frames (by the zstd tool) and as a
// ZIP whose entries hold those same frames, and a minisign key with a
// signature of one 200 MiB file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quillon/platform/files.hpp"

namespace quillon::bench {

struct Package {
  explicit Package(platform::files::TempDir d) : dir(std::move(d)) {}
  platform::files::TempDir dir;
  std::uint64_t bytes = 0;                    // uncompressed size of the package
  std::filesystem::path deflate_zip;          // made by `zip`
  std::vector<std::string> zstd_frames;       // made by `zstd`, one per file
  std::filesystem::path zstd_zip;             // entries of method 93 holding those frames
  std::filesystem::path blob;                 // the package as one file, signed
  std::filesystem::path public_key, signature;

  std::filesystem::path scratch(const std::string& name) const { return dir.path() / name; }
};

// Stops the program with a message when a step fails.
Package make_package();

// The bytes of a file; stops the program with a message when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Runs a program to its end and returns the wall time in seconds; stops the
// program with a message when it fails.
double run_timed(const std::string& program, const std::vector<std::string>& args);

}  // namespace quillon::bench
