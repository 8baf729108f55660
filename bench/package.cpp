/*
 * Generates the in-process benchmark data once per run inside a temporary directory owned by the
 * returned Package. Twenty-five deterministic 8 MiB files are written to disk and also
 * concatenated into one blob. The zip tool builds the deflate archive from those files. The zstd
 * tool compresses each file to a frame, and zip_of wraps those frames into a hand-built archive.
 * minisign then makes a fresh key and signs the blob. Any failing step ends the program through
 * die, so callers never see a half-built Package.
 */
#include "package.hpp"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "quillon/platform/paths.hpp"
#include "quillon/platform/process.hpp"

namespace quillon::bench {
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 25;
constexpr std::size_t kFileSize = 8 * 1024 * 1024;  // 25 x 8 MiB = 200 MiB

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// A 64-bit xorshift generator; a fixed seed per file index makes every run produce identical
// package bytes.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

// Three files in four read like logs and scripts (words, numbers, lines);
// the fourth like a binary with a skewed byte distribution.
std::string package_file(int index) {
  Random random(static_cast<std::uint64_t>(index) + 1);
  std::string out;
  out.reserve(kFileSize);
  // Index 3, 7, 11 and so on give the binary-like files; this must agree with the ".dll" naming in
  // make_package.
  if (index % 4 == 3) {
    while (out.size() < kFileSize) {
      const std::uint64_t r = random.next();
      for (int shift = 0; shift < 64 && out.size() < kFileSize; shift += 8) {
        const auto b = static_cast<unsigned char>(r >> shift);
        // Bytes below 160 fold into 0..15, making those sixteen values common: 37 becomes 5, while
        // 200 stays 200.
        out += static_cast<char>(b < 160 ? b & 0x0F : b);
      }
    }
    return out;
  }
  std::vector<std::string> words;
  for (int w = 0; w < 512; ++w) {
    std::string word;
    // Word lengths run from 2 to 10 letters, drawn from a 512-word vocabulary.
    const int length = 2 + static_cast<int>(random.next() % 9);
    for (int c = 0; c < length; ++c) word += static_cast<char>('a' + random.next() % 26);
    words.push_back(word);
  }
  while (out.size() < kFileSize) {
    const std::uint64_t r = random.next();
    // About one token in eleven is a number below 100000, and about one separator in thirteen is a
    // newline.
    if (r % 11 == 0) {
      out += std::to_string(r % 100000);
    } else {
      out += words[(r >> 8) % words.size()];
    }
    out += (r >> 20) % 13 == 0 ? '\n' : ' ';
  }
  // The last token can overshoot kFileSize, so it is trimmed to the exact size.
  out.resize(kFileSize);
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed write shows up at flush, which stops the program instead of leaving a short file.
  if (!out.flush()) die("cannot write " + path.string());
}

// ZIP fields are little-endian: put16(out, 0x1234) appends 0x34 then 0x12.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

struct ZipEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::string stored;  // the compressed bytes
};

// A plain (not ZIP64) archive of already compressed entries; `zip` cannot
// write zstd entries.
std::string zip_of(const std::vector<ZipEntry>& entries, std::uint16_t method) {
  std::string out, central;
  for (const auto& e : entries) {
    // The local header's position is taken before writing it, so the central record can point back
    // to it.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // One writer serves both headers, since they share most fields; the central form adds a
    // leading version field and trailing fields, including the local offset.
    auto header = [&](std::string& to, bool is_central) {
      put32(to, is_central ? 0x02014b50 : 0x04034b50);
      if (is_central) put16(to, 63);
      put16(to, 63);  // version needed: zstd
      put16(to, 0x0800);  // UTF-8 names
      put16(to, method);
      put32(to, 0);  // time and date
      put32(to, e.crc);
      put32(to, static_cast<std::uint32_t>(e.stored.size()));
      put32(to, e.size);
      put16(to, static_cast<std::uint16_t>(e.name.size()));
      put16(to, 0);  // extra
      if (is_central) {
        put16(to, 0);  // comment
        put16(to, 0);  // disk
        put16(to, 0);  // internal attributes
        put32(to, 0100644u << 16);
        put32(to, offset);
      }
      to += e.name;
    };
    header(out, false);
    out += e.stored;
    header(central, true);
  }
  // The end record follows the central directory: disk numbers, entry counts for this disk and in
  // total, the directory's size and start, and an empty comment.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

void run(const std::string& program, const std::vector<std::string>& args) {
  const auto status = platform::run_status({program, args, true});
  // Both a nonzero exit status and a failure to run end the program, and the error text is
  // appended when there is one.
  if (!status || *status != 0) die(program + " failed" + (status ? "" : ": " + status.error()));
}

}  // namespace

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  // Reads the whole file, including any NUL bytes, into one string.
  return {std::istreambuf_iterator<char>(in), {}};
}

double run_timed(const std::string& program, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  // The measured time covers starting the process as well as its work.
  run(program, args);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Package make_package() {
  auto dir = platform::files::TempDir::create(platform::temp_dir(), "quillon-bench-");
  if (!dir) die(dir.error());
  // The Package takes over the temporary directory, so every scratch path below lives as long as
  // the Package.
  Package p(std::move(dir).value());
  const fs::path files_dir = p.scratch("package");
  const fs::path zstd_dir = p.scratch("zstd");
  fs::create_directories(files_dir);
  fs::create_directories(zstd_dir);

  std::vector<std::string> names;
  std::ofstream blob(p.scratch("package.bin"), std::ios::binary);
  for (int i = 0; i < kFiles; ++i) {
    const std::string content = package_file(i);
    names.push_back("part-" + std::to_string(i) + (i % 4 == 3 ? ".dll" : ".txt"));
    write_file(files_dir / names.back(), content);
    blob.write(content.data(), static_cast<std::streamsize>(content.size()));
    // bytes sums the uncompressed sizes, giving the throughput basis for each benchmark.
    p.bytes += content.size();
  }
  if (!blob.flush()) die("cannot write the package file");
  blob.close();
  p.blob = p.scratch("package.bin");

  p.deflate_zip = p.scratch("deflate.zip");
  // -j stores bare names without directories, and -6 sets the deflate level.
  std::vector<std::string> zip_args{"-q", "-6", "-j", p.deflate_zip.string()};
  for (const auto& name : names) zip_args.push_back((files_dir / name).string());
  run("zip", zip_args);

  // --output-dir-flat writes each frame as name.zst in zstd_dir, and the loop below relies on that
  // naming.
  std::vector<std::string> zstd_args{"-q", "-3", "-f", "--output-dir-flat", zstd_dir.string()};
  for (const auto& name : names) zstd_args.push_back((files_dir / name).string());
  run("zstd", zstd_args);
  std::vector<ZipEntry> entries;
  for (const auto& name : names) {
    const std::string content = read_file(files_dir / name);
    p.zstd_frames.push_back((zstd_dir / (name + ".zst")).string());
    // CRC and size describe the uncompressed content, while the stored bytes are the zstd frame
    // file itself.
    entries.push_back({name, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                               static_cast<uInt>(content.size()))),
                       static_cast<std::uint32_t>(content.size()), read_file(p.zstd_frames.back())});
  }
  p.zstd_zip = p.scratch("zstd.zip");
  write_file(p.zstd_zip, zip_of(entries, 93));

  p.public_key = p.scratch("key.pub");
  const fs::path secret = p.scratch("key.sec");
  // -W makes a key without a password, so signing below needs no input.
  run("minisign", {"-G", "-W", "-p", p.public_key.string(), "-s", secret.string()});
  p.signature = p.scratch("package.bin.minisig");
  run("minisign", {"-S", "-s", secret.string(), "-m", p.blob.string(), "-x", p.signature.string()});
  // Only the archives, frames, blob and keys are kept; the 200 MiB of source files are removed.
  fs::remove_all(files_dir);
  return p;
}

}  // namespace quillon::bench
