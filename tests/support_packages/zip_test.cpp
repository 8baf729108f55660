#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>

#include "quillon/platform/archive.hpp"
#include "test_util.hpp"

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

// Everything an entry decodes to, through Archive::read.
quillon::Result<std::string, Error> read_entry(const fs::path& archive, std::size_t index) {
  auto ar = quillon::platform::open_archive(archive);
  if (!ar) return quillon::fail(ar.error());
  std::string out;
  auto r = ar->read(index, [&](std::span<const char> piece) -> quillon::Result<void, Error> {
    out.append(piece.data(), piece.size());
    return {};
  });
  if (!r) return quillon::fail(r.error());
  return out;
}

// The files below `dir`, as "path: content" lines, directories as "path/".
std::string tree(const fs::path& dir) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) lines.push_back(rel + " -> symlink");
    else if (e.is_directory()) lines.push_back(rel + "/");
    else lines.push_back(rel + ": " + std::to_string(e.file_size()));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class ZipTool : public ::testing::TestWithParam<const char*> {};

// Archives from the real zip tool, by method: files larger than one decoding
// piece, an empty file and a nested directory come back byte for byte.
TEST_P(ZipTool, ExtractsWhatTheToolPacked) {
  ScratchDir dir;
  fs::create_directories(dir / "src/sub/deeper");
  const std::string big = sample_bytes(300000, 7), small = "hello\n";
  write_file(dir / "src/big.bin", big);
  write_file(dir / "src/sub/deeper/small.txt", small);
  write_file(dir / "src/empty", "");
  ASSERT_EQ(0, run_in(dir / "src", std::string("zip -q -r ") + GetParam() + " ../pkg.zip ."));
  fs::create_directory(dir / "out");

  auto r = quillon::platform::extract_archive(dir / "pkg.zip", dir / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(big, read_file(dir / "out/big.bin"));
  EXPECT_EQ(small, read_file(dir / "out/sub/deeper/small.txt"));
  EXPECT_TRUE(fs::is_regular_file(dir / "out/empty"));
  EXPECT_EQ(0u, fs::file_size(dir / "out/empty"));
  EXPECT_EQ(tree(dir / "src"), tree(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipTool, ::testing::Values("-0", "-9", "-Z bzip2"),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(ZipRead, ReportsEntriesAndTheirMethods) {
  ScratchDir dir;
  write_file(dir / "a.txt", sample_bytes(5000));
  const std::string b = sample_bytes(3000, 2);
  write_file(dir / "b.txt", b);
  ASSERT_EQ(0, run_in(dir.path(), "zip -q -9 p.zip a.txt && zip -q -0 p.zip b.txt && zip -q -Z bzip2 p.zip b.txt"));
  auto ar = quillon::platform::open_archive(dir / "p.zip");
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
    auto ar = quillon::platform::open_archive(dir / name);
    ASSERT_TRUE(ar) << ar.error().message;
    ASSERT_EQ(1u, ar->entries().size());
    EXPECT_EQ("f", ar->entries()[0].raw_name);
    auto got = read_entry(dir / name, 0);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(*got == content);
  }
  EXPECT_TRUE(quillon::platform::open_archive(dir / "descriptor.zip")->entries()[0].flags & 0x0008);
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
  fs::create_directory(dir / "out");

  auto r = quillon::platform::extract_archive(dir / "z.zip", dir / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(read_file(dir / "out/data/z.bin") == content);
  EXPECT_EQ("abcabc", read_file(dir / "out/two"));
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
  fs::create_directory(dir / "out");

  auto r = quillon::platform::extract_archive(dir / "z.zip", dir / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(read_file(dir / "out/z65536") == sample_bytes(65536, 4));
  EXPECT_TRUE(read_file(dir / "out/z196608") == sample_bytes(3 * 65536, 4));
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
    auto ar = quillon::platform::open_archive(dir / name);
    ASSERT_FALSE(ar);
    EXPECT_EQ(Error::Kind::Invalid, ar.error().kind);
    EXPECT_EQ(0u, ar.error().message.rfind("invalid Zip archive: ", 0));
  }
  auto cut_read = read_entry(dir / "cut.zip", 0);
  ASSERT_FALSE(cut_read);
  EXPECT_EQ(0u, cut_read.error().message.rfind("invalid Zip archive: ", 0)) << cut_read.error().message;

  auto missing = quillon::platform::open_archive(dir / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Error::Kind::Io, missing.error().kind);
  EXPECT_EQ("No such file or directory (os error 2)", missing.error().message);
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

// Names that would place an entry outside the target stop the extraction at
// that entry: earlier entries stay, nothing lands outside.
TEST(ZipExtract, RefusesNamesLeavingTheTarget) {
  const std::string hostile[] = {
      "../x",      "a/../../x", "..",         "a/..",           "/abs",      "\\abs",   "C:x",
      "c:/x",      "a\\..\\b",  "a/..\\..\\b", "\\\\server\\share\\x", std::string("x\0y", 3), "",
  };
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    fs::create_directories(dir / "t/a");
    write_file(dir / "evil.zip", build_zip({stored_entry("first", "1"), stored_entry(name, "payload"),
                                            stored_entry("last", "3")}));
    auto r = quillon::platform::extract_archive(dir / "evil.zip", dir / "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(Error::Kind::Invalid, r.error().kind);
    EXPECT_EQ(0u, r.error().message.rfind("invalid Zip archive: Invalid file path: ", 0)) << r.error().message;
    EXPECT_TRUE(fs::exists(dir / "t/first"));
    EXPECT_FALSE(fs::exists(dir / "t/last"));
    EXPECT_EQ("a/\nfirst: 1\n", tree(dir / "t"));
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
  }
}

TEST(ZipExtract, NamesTheRefusedEntry) {
  ScratchDir dir;
  write_file(dir / "evil.zip", build_zip({stored_entry("pkg/../../etc/x", "p")}));
  auto r = quillon::platform::extract_archive(dir / "evil.zip", dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ("invalid Zip archive: Invalid file path: pkg/../../etc/x", r.error().message);
}

TEST(ZipExtract, BackslashesAndDotsSeparateLikeSlashes) {
  ScratchDir dir;
  write_file(dir / "p.zip", build_zip({stored_entry("win\\dir\\", ""), stored_entry("win\\dir\\f.txt", "w"),
                                       stored_entry("./dot//g.txt", "g"), stored_entry("dir.only/", ""),
                                       stored_entry("./", "")}));
  fs::create_directory(dir / "out");
  auto r = quillon::platform::extract_archive(dir / "p.zip", dir / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ("dir.only/\ndot/\ndot/g.txt: 1\nwin/\nwin/dir/\nwin/dir/f.txt: 1\n", tree(dir / "out"));
}

TEST(ZipExtract, NamesMustBeUtf8) {
  ScratchDir dir;
  write_file(dir / "p.zip", build_zip({stored_entry("ok-\xc3\xa9", "1"), stored_entry("bad-\xff", "2")}));
  fs::create_directory(dir / "out");
  auto r = quillon::platform::extract_archive(dir / "p.zip", dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(Error::Kind::NameNotUtf8, r.error().kind);
  EXPECT_NE(std::string::npos, r.error().message.find("utf-8")) << r.error().message;
  EXPECT_TRUE(fs::exists(dir / "out/ok-\xc3\xa9"));
}

TEST(ZipExtract, SymlinkEntriesBecomeRegularFiles) {
  ScratchDir dir;
  write_file(dir / "real", "data");
  fs::create_symlink("/etc/passwd", dir / "link");
  ASSERT_EQ(0, run_in(dir.path(), "zip -q -y p.zip link real"));
  fs::create_directory(dir / "out");
  auto r = quillon::platform::extract_archive(dir / "p.zip", dir / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::is_symlink(dir / "out/link"));
  EXPECT_EQ("/etc/passwd", read_file(dir / "out/link"));
}

// A symbolic link already under the target never leads a write outside it.
TEST(ZipExtract, DoesNotWriteThroughExistingSymlinks) {
  for (const char* entry : {"linkdir/x", "linkdir/", "linkfile"}) {
    SCOPED_TRACE(entry);
    ScratchDir dir;
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/victim", "keep");
    fs::create_directories(dir / "t");
    fs::create_directory_symlink(dir / "outside", dir / "t/linkdir");
    fs::create_symlink(dir / "outside/victim", dir / "t/linkfile");
    write_file(dir / "p.zip", build_zip({stored_entry(entry, "overwritten")}));

    auto r = quillon::platform::extract_archive(dir / "p.zip", dir / "t");
    ASSERT_FALSE(r);
    EXPECT_NE(std::string::npos, r.error().message.find("symbolic link")) << r.error().message;
    EXPECT_EQ("victim: 4\n", tree(dir / "outside"));
    EXPECT_EQ("keep", read_file(dir / "outside/victim"));
  }
}

TEST(ZipExtract, RefusesToOverwriteTheArchive) {
  ScratchDir dir;
  const std::string archive = build_zip({stored_entry("a", "1"), stored_entry("pkg.zip", "not a zip")});
  write_file(dir / "pkg.zip", archive);
  auto r = quillon::platform::extract_archive(dir / "pkg.zip", dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(Error::Kind::Invalid, r.error().kind);
  EXPECT_NE(std::string::npos, r.error().message.find("pkg.zip"));
  EXPECT_TRUE(read_file(dir / "pkg.zip") == archive);
}

TEST(ZipExtract, OverwritesExistingFilesAndStopsAtDamagedEntries) {
  ScratchDir dir;
  fs::create_directory(dir / "out");
  write_file(dir / "out/a", std::string(1000, 'o'));
  RawEntry bad = stored_entry("b", "abc");
  bad.crc32 ^= 1;
  write_file(dir / "p.zip", build_zip({stored_entry("a", "new"), bad}));
  auto r = quillon::platform::extract_archive(dir / "p.zip", dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ("Invalid checksum", r.error().message);
  EXPECT_EQ("new", read_file(dir / "out/a"));
}

}  // namespace
