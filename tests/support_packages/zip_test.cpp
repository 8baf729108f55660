#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "quillon/support/zip.hpp"
#include "quillon/testing/package_fixtures.hpp"

namespace fs = std::filesystem;
using quillon::test::build_zip;
using quillon::test::RawEntry;
using quillon::test::read_file;
using quillon::test::run_in;
using quillon::test::sample_bytes;
using quillon::test::ScratchDir;
using quillon::test::stored_entry;
using quillon::test::write_file;
using quillon::zip::Archive;
using quillon::zip::Error;

namespace {

// The bytes of an archive file, held in memory.
class MemoryBytes final : public quillon::zip::ByteSource {
 public:
  explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  quillon::Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t n) const override {
    if (offset >= bytes_.size()) return std::size_t{0};
    return bytes_.copy(buf, n, static_cast<std::size_t>(offset));
  }

 private:
  std::string bytes_;
};

quillon::Result<Archive, Error> open_archive(const fs::path& archive) {
  return Archive::open(std::make_unique<MemoryBytes>(read_file(archive)));
}

// Everything an entry decodes to, through Archive::read.
quillon::Result<std::string, Error> read_entry(const fs::path& archive, std::size_t index) {
  auto ar = open_archive(archive);
  if (!ar) return quillon::fail(ar.error());
  std::string out;
  auto r = ar->read(index, [&](std::span<const char> piece) -> quillon::Result<void, Error> {
    out.append(piece.data(), piece.size());
    return {};
  });
  if (!r) return quillon::fail(r.error());
  return out;
}

TEST(ZipRead, ReportsEntriesAndTheirMethods) {
  ScratchDir dir;
  write_file(dir / "a.txt", sample_bytes(5000));
  const std::string b = sample_bytes(3000, 2);
  write_file(dir / "b.txt", b);
  ASSERT_EQ(0, run_in(dir.path(), "zip -q -9 p.zip a.txt && zip -q -0 p.zip b.txt && zip -q -Z bzip2 p.zip b.txt"));
  auto ar = open_archive(dir / "p.zip");
  ASSERT_TRUE(ar) << ar.error().message;
  ASSERT_EQ(2u, ar->entries().size());
  EXPECT_EQ("a.txt", ar->entries()[0].raw_name);
  EXPECT_EQ(8, ar->entries()[0].method);
  EXPECT_EQ(5000u, ar->entries()[0].uncompressed_size);
  EXPECT_EQ(12, ar->entries()[1].method);  // replaced in place by the bzip2 copy
  EXPECT_TRUE(*read_entry(dir / "p.zip", 1) == b);

  auto missing = ar->read(2, [](std::span<const char>) -> quillon::Result<void, Error> { return {}; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(Error::Kind::FileNotFound, missing.error().kind);
  EXPECT_EQ("specified file not found in archive", missing.error().message);
}

// Zip64 records, data descriptors (output to a pipe), an archive comment and
// bytes put in front of the archive are all layouts that real packages use.
TEST(ZipRead, HandlesArchiveLayouts) {
  ScratchDir dir;
  const std::string content = sample_bytes(100000, 3);
  write_file(dir / "f", content);
  ASSERT_EQ(0, run_in(dir.path(), "zip -q -fz z64.zip f"));
  ASSERT_EQ(0, run_in(dir.path(), "zip -q - f | cat > descriptor.zip"));
  ASSERT_EQ(0, run_in(dir.path(), "zip -q commented.zip f && echo 'release notes PK' | zip -q -z commented.zip"));
  ASSERT_EQ(0, run_in(dir.path(), "head -c 5000 /dev/zero > stub && cat stub commented.zip > prefixed.zip"));

  for (const char* name : {"z64.zip", "descriptor.zip", "commented.zip", "prefixed.zip"}) {
    SCOPED_TRACE(name);
    auto ar = open_archive(dir / name);
    ASSERT_TRUE(ar) << ar.error().message;
    ASSERT_EQ(1u, ar->entries().size());
    EXPECT_EQ("f", ar->entries()[0].raw_name);
    auto got = read_entry(dir / name, 0);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(*got == content);
  }
  EXPECT_TRUE(open_archive(dir / "descriptor.zip")->entries()[0].flags & 0x0008);
}

TEST(ZipRead, CommentHoldingTheEndSignatureDoesNotMislead) {
  ScratchDir dir;
  std::string comment = std::string("PK\x05\x06", 4) + std::string(30, 'x');
  write_file(dir / "c.zip", build_zip({stored_entry("a", "abc")}, comment));
  auto got = read_entry(dir / "c.zip", 0);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ("abc", *got);
}

TEST(ZipRead, DecodesZstdEntries) {
  ScratchDir dir;
  const std::string content = sample_bytes(400000, 9);
  std::string packed(ZSTD_compressBound(content.size()), '\0');
  std::size_t n = ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3);
  ASSERT_FALSE(ZSTD_isError(n));
  packed.resize(n);
  RawEntry e = stored_entry("data/z.bin", content);
  e.method = 93;
  e.data = packed;
  // Two frames back to back decode as one stream.
  RawEntry two = stored_entry("two", "abcabc");
  std::string frame(ZSTD_compressBound(3), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), "abc", 3, 1));
  two.method = 93;
  two.data = frame + frame;
  write_file(dir / "z.zip", build_zip({e, two}));

  auto big = read_entry(dir / "z.zip", 0);
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_TRUE(*big == content);
  auto joined = read_entry(dir / "z.zip", 1);
  ASSERT_TRUE(joined) << joined.error().message;
  EXPECT_EQ("abcabc", *joined);
}

// A frame that ends exactly where a piece of decoded output ends is complete:
// the decoder's answer to the empty call after it is no sign of truncation.
TEST(ZipRead, ZstdEntriesOfWholeOutputPiecesEndCleanly) {
  ScratchDir dir;
  std::vector<RawEntry> entries;
  for (const std::size_t size : {std::size_t{65536}, std::size_t{3 * 65536}}) {
    const std::string content = sample_bytes(size, 4);
    std::string packed(ZSTD_compressBound(content.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3));
    RawEntry e = stored_entry("z" + std::to_string(size), content);
    e.method = 93;
    e.data = packed;
    entries.push_back(e);
  }
  write_file(dir / "z.zip", build_zip(entries));

  for (std::size_t k = 0; k < entries.size(); ++k) {
    auto got = read_entry(dir / "z.zip", k);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(*got == sample_bytes(k == 0 ? 65536 : 3 * 65536, 4));
  }
}

TEST(ZipRead, DamagedEntriesFail) {
  ScratchDir dir;
  const std::string content = sample_bytes(200000, 5);
  write_file(dir / "f", content);
  ASSERT_EQ(0, run_in(dir.path(), "zip -q -0 stored.zip f && zip -q -9 deflated.zip f"));

  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    const char* message;  // empty: any I/O text
  };
  auto flip_data_byte = [](std::string z) {
    // Inside the data, past the local header and its extra field.
    z.replace(30 + 1 + 28 + 1000, 1, 1, static_cast<char>(~z[30 + 1 + 28 + 1000]));
    return z;
  };
  auto wrong_crc = [](std::string z) {
    std::size_t cd = z.rfind(std::string("PK\x01\x02", 4));
    z[cd + 16] ^= 0x01;
    return z;
  };
  auto smaller_size = [](std::string z) {
    std::size_t cd = z.rfind(std::string("PK\x01\x02", 4));
    z[cd + 26] = 0;  // announces 3392 of the 200000 bytes
    return z;
  };
  const Case cases[] = {
      {"stored.zip", flip_data_byte, "Invalid checksum"},
      {"stored.zip", wrong_crc, "Invalid checksum"},
      {"deflated.zip", wrong_crc, "Invalid checksum"},
      {"deflated.zip", smaller_size, "Invalid checksum"},
      {"deflated.zip", flip_data_byte, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "bad.zip", c.damage(read_file(dir / c.name)));
    auto got = read_entry(dir / "bad.zip", 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(Error::Kind::Io, got.error().kind);
    if (*c.message) {
      EXPECT_EQ(c.message, got.error().message);
    }
  }
}

TEST(ZipRead, RefusesWhatIsNotAnArchive) {
  ScratchDir dir;
  write_file(dir / "f", sample_bytes(50000));
  ASSERT_EQ(0, run_in(dir.path(), "zip -q good.zip f"));
  const std::string good = read_file(dir / "good.zip");
  write_file(dir / "truncated.zip", good.substr(0, good.size() / 2));
  write_file(dir / "text.zip", "<html>404 Not Found</html>");
  write_file(dir / "empty.zip", "");
  // The directory survives but the entry's data is cut short.
  std::string cut = good.substr(0, 20000) + good.substr(good.rfind(std::string("PK\x01\x02", 4)));
  write_file(dir / "cut.zip", cut);

  for (const char* name : {"truncated.zip", "text.zip", "empty.zip"}) {
    SCOPED_TRACE(name);
    auto ar = open_archive(dir / name);
    ASSERT_FALSE(ar);
    EXPECT_EQ(Error::Kind::Invalid, ar.error().kind);
    EXPECT_EQ(0u, ar.error().message.rfind("invalid Zip archive: ", 0));
  }
  auto cut_read = read_entry(dir / "cut.zip", 0);
  ASSERT_FALSE(cut_read);
  EXPECT_EQ(0u, cut_read.error().message.rfind("invalid Zip archive: ", 0)) << cut_read.error().message;
}

// Writes a little-endian number of `width` bytes over the archive's bytes.
std::string patched(std::string bytes, std::size_t at, std::uint64_t value, int width) {
  for (int k = 0; k < width; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  return bytes;
}

// The end records must describe the central directory exactly: a count that
// falls short would drop entries from the extraction unnoticed.
TEST(ZipRead, EndRecordsMustAgreeWithTheDirectory) {
  ScratchDir dir;
  for (const char* name : {"a", "b", "c"}) write_file(dir / name, name);
  ASSERT_EQ(0, run_in(dir.path(), "zip -q three.zip a b c && zip -q -fz three64.zip a b c"));
  const std::string plain = read_file(dir / "three.zip");
  const std::size_t eocd = plain.size() - 22;  // no comment
  ASSERT_EQ(std::string("PK\x05\x06", 4), plain.substr(eocd, 4));
  const std::uint32_t size = static_cast<std::uint8_t>(plain[eocd + 12]) | static_cast<std::uint8_t>(plain[eocd + 13]) << 8;
  const std::string z64 = read_file(dir / "three64.zip");
  const std::size_t record = z64.rfind(std::string("PK\x06\x06", 4));
  ASSERT_NE(std::string::npos, record);
  const std::size_t eocd64 = z64.size() - 22;

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // after "invalid Zip archive: "; "" for any
  };
  const Case cases[] = {
      {"two of three", patched(patched(plain, eocd + 8, 2, 2), eocd + 10, 2, 2),
       "Number of entries does not match the central directory"},
      {"four of three", patched(patched(plain, eocd + 8, 4, 2), eocd + 10, 4, 2), "Invalid Central Directory header"},
      {"size short", patched(plain, eocd + 12, size - 1, 4), ""},
      {"size long", patched(plain, eocd + 12, size + 1, 4), ""},
      {"offset past the directory", patched(plain, eocd + 16, 1000, 4), ""},
      {"zip64: both records two of three",
       patched(patched(patched(patched(z64, record + 24, 2, 8), record + 32, 2, 8), eocd64 + 8, 2, 2), eocd64 + 10, 2, 2),
       "Number of entries does not match the central directory"},
      {"zip64: record of two", patched(patched(z64, record + 24, 2, 8), record + 32, 2, 8),
       "The end of central directory and its zip64 record disagree"},
      {"zip64: end record of two", patched(patched(z64, eocd64 + 8, 2, 2), eocd64 + 10, 2, 2),
       "The end of central directory and its zip64 record disagree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ar = Archive::open(std::make_unique<MemoryBytes>(c.bytes));
    ASSERT_FALSE(ar);
    EXPECT_EQ(Error::Kind::Invalid, ar.error().kind);
    EXPECT_EQ(0u, ar.error().message.rfind(std::string("invalid Zip archive: ") + c.message, 0)) << ar.error().message;
  }
  for (const auto* whole : {&plain, &z64}) {
    auto ar = Archive::open(std::make_unique<MemoryBytes>(*whole));
    ASSERT_TRUE(ar) << ar.error().message;
    EXPECT_EQ(3u, ar->entries().size());
  }
}

TEST(ZipRead, UnsupportedEntries) {
  ScratchDir dir;
  write_file(dir / "f", "secret");
  ASSERT_EQ(0, run_in(dir.path(), "zip -q -P pass enc.zip f"));
  RawEntry lzma = stored_entry("x", "abc");
  lzma.method = 14;
  write_file(dir / "lzma.zip", build_zip({lzma}));

  auto enc = read_entry(dir / "enc.zip", 0);
  ASSERT_FALSE(enc);
  EXPECT_EQ(Error::Kind::Unsupported, enc.error().kind);
  EXPECT_EQ(0u, enc.error().message.rfind("unsupported Zip archive: ", 0));

  auto m = read_entry(dir / "lzma.zip", 0);
  ASSERT_FALSE(m);
  EXPECT_EQ(Error::Kind::Unsupported, m.error().kind);
  EXPECT_EQ("unsupported Zip archive: Compression method not supported", m.error().message);
}

}  // namespace
