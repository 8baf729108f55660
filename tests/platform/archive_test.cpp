/*
 * Drives platform::extract_archive and open_archive against archives made two ways: by the system
 * zip tool through run_in, and byte by byte through the fixtures' build_zip and stored_entry. Each
 * test works in its own ScratchDir and extracts into a target folder. It then inspects the disk
 * with tree and read_file, so both the returned error and what was or was not written get checked.
 * Entry order matters in several tests: extraction is expected to stop at the first refused or
 * damaged entry and keep whatever came before it.
 */
#include "quillon/platform/archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quillon/testing/package_fixtures.hpp"

namespace fs = std::filesystem;

// Named, so that the fixtures' helpers are found before the other tests' own.
namespace quillon::test {
namespace {

using zip::Error;

// The files below `dir`, as "path: content" lines, directories as "path/".
std::string tree(const fs::path& dir) {
  std::vector<std::string> lines;
  // Symlinks are tested first because is_directory and file_size follow links, so a link to a
  // directory would otherwise be listed as a directory.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) lines.push_back(rel + " -> symlink");
    else if (e.is_directory()) lines.push_back(rel + "/");
    else lines.push_back(rel + ": " + std::to_string(e.file_size()));
  }
  // Sorting makes the text independent of iteration order, so two trees with the same entries
  // compare equal as strings.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The parameter is a zip method flag, pasted as is into the tool's command line.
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
  // The tool runs inside src and packs ".", so entry names are relative to src; pkg.zip goes to
  // the parent folder so the archive is not among the files it packs.
  ASSERT_EQ(0, run_in(dir / "src", std::string("zip -q -r ") + GetParam() + " ../pkg.zip ."));
  fs::create_directory(dir / "out");

  auto r = platform::extract_archive(dir / "pkg.zip", dir / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(big, read_file(dir / "out/big.bin"));
  EXPECT_EQ(small, read_file(dir / "out/sub/deeper/small.txt"));
  EXPECT_TRUE(fs::is_regular_file(dir / "out/empty"));
  EXPECT_EQ(0u, fs::file_size(dir / "out/empty"));
  // Comparing whole trees also catches extra or missing entries, including the directory entries
  // sub/ and sub/deeper/.
  EXPECT_EQ(tree(dir / "src"), tree(dir / "out"));
}

// Cases are named by index, 0 to 2, because the flags contain spaces and dashes that gtest does
// not accept in test names.
INSTANTIATE_TEST_SUITE_P(Methods, ZipTool, ::testing::Values("-0", "-9", "-Z bzip2"),
                         [](const auto& info) { return std::to_string(info.index); });

// The message has the form os_error_text(ENOENT) produces in the files tests: the OS text followed
// by the error number.
TEST(OpenArchive, AMissingFileIsAnIoError) {
  ScratchDir dir;
  auto missing = platform::open_archive(dir / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Error::Kind::Io, missing.error().kind);
  EXPECT_EQ("No such file or directory (os error 2)", missing.error().message);
}

// Names that would place an entry outside the target stop the extraction at
// that entry: earlier entries stay, nothing lands outside.
TEST(ZipExtract, RefusesNamesLeavingTheTarget) {
  // Parent steps with either separator, absolute and drive-letter paths, a UNC share, an embedded
  // NUL (built with an explicit length of 3 so the NUL survives) and the empty name.
  const std::string hostile[] = {
      "../x",      "a/../../x", "..",         "a/..",           "/abs",      "\\abs",   "C:x",
      "c:/x",      "a\\..\\b",  "a/..\\..\\b", "\\\\server\\share\\x", std::string("x\0y", 3), "",
  };
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    fs::create_directories(dir / "t/a");
    // The refused entry sits between two ordinary ones, so one run shows that the earlier entry
    // was written and that nothing after the refusal was.
    write_file(dir / "evil.zip", build_zip({stored_entry("first", "1"), stored_entry(name, "payload"),
                                            stored_entry("last", "3")}));
    auto r = platform::extract_archive(dir / "evil.zip", dir / "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(Error::Kind::Invalid, r.error().kind);
    // rfind from position 0 checks that the message starts with the prefix; the entry name after
    // it is checked in NamesTheRefusedEntry.
    EXPECT_EQ(0u, r.error().message.rfind("invalid Zip archive: Invalid file path: ", 0)) << r.error().message;
    EXPECT_TRUE(fs::exists(dir / "t/first"));
    EXPECT_FALSE(fs::exists(dir / "t/last"));
    // Only the pre-made a/ and the one-byte first remain, so nothing the refused name pointed at
    // was created under t.
    EXPECT_EQ("a/\nfirst: 1\n", tree(dir / "t"));
    // The scratch root still holds exactly t and evil.zip, so nothing was written beside them,
    // such as an x from "../x".
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
  }
}

TEST(ZipExtract, NamesTheRefusedEntry) {
  ScratchDir dir;
  write_file(dir / "evil.zip", build_zip({stored_entry("pkg/../../etc/x", "p")}));
  // The target is the scratch root itself, and the message reports the raw entry name, not a
  // resolved path.
  auto r = platform::extract_archive(dir / "evil.zip", dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ("invalid Zip archive: Invalid file path: pkg/../../etc/x", r.error().message);
}

TEST(ZipExtract, BackslashesAndDotsSeparateLikeSlashes) {
  ScratchDir dir;
  // Backslash separators, a leading "./", a doubled slash and a bare "./" entry must all map onto
  // plain nested paths, while the dot inside dir.only stays part of the name.
  write_file(dir / "p.zip", build_zip({stored_entry("win\\dir\\", ""), stored_entry("win\\dir\\f.txt", "w"),
                                       stored_entry("./dot//g.txt", "g"), stored_entry("dir.only/", ""),
                                       stored_entry("./", "")}));
  fs::create_directory(dir / "out");
  auto r = platform::extract_archive(dir / "p.zip", dir / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ("dir.only/\ndot/\ndot/g.txt: 1\nwin/\nwin/dir/\nwin/dir/f.txt: 1\n", tree(dir / "out"));
}

TEST(ZipExtract, NamesMustBeUtf8) {
  ScratchDir dir;
  // The first name is valid UTF-8 and is written before the second, invalid one stops the
  // extraction.
  write_file(dir / "p.zip", build_zip({stored_entry("ok-\xc3\xa9", "1"), stored_entry("bad-\xff", "2")}));
  fs::create_directory(dir / "out");
  auto r = platform::extract_archive(dir / "p.zip", dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(Error::Kind::NameNotUtf8, r.error().kind);
  EXPECT_NE(std::string::npos, r.error().message.find("utf-8")) << r.error().message;
  EXPECT_TRUE(fs::exists(dir / "out/ok-\xc3\xa9"));
}

TEST(ZipExtract, SymlinkEntriesBecomeRegularFiles) {
  ScratchDir dir;
  write_file(dir / "real", "data");
  // The link points at an absolute path outside the scratch folder; -y makes zip store the link
  // itself rather than the file it leads to.
  fs::create_symlink("/etc/passwd", dir / "link");
  ASSERT_EQ(0, run_in(dir.path(), "zip -q -y p.zip link real"));
  fs::create_directory(dir / "out");
  auto r = platform::extract_archive(dir / "p.zip", dir / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::is_symlink(dir / "out/link"));
  // The extracted regular file holds the link's target text as its content.
  EXPECT_EQ("/etc/passwd", read_file(dir / "out/link"));
}

// A symbolic link already under the target never leads a write outside it.
TEST(ZipExtract, DoesNotWriteThroughExistingSymlinks) {
  // Three routes through an existing link: a file inside a linked directory, the linked directory
  // itself as an entry, and a file name that is itself a link to a file.
  for (const char* entry : {"linkdir/x", "linkdir/", "linkfile"}) {
    SCOPED_TRACE(entry);
    ScratchDir dir;
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/victim", "keep");
    fs::create_directories(dir / "t");
    fs::create_directory_symlink(dir / "outside", dir / "t/linkdir");
    fs::create_symlink(dir / "outside/victim", dir / "t/linkfile");
    write_file(dir / "p.zip", build_zip({stored_entry(entry, "overwritten")}));

    auto r = platform::extract_archive(dir / "p.zip", dir / "t");
    ASSERT_FALSE(r);
    EXPECT_NE(std::string::npos, r.error().message.find("symbolic link")) << r.error().message;
    // outside still holds only victim with its 4 bytes, so nothing was created or overwritten
    // through either link.
    EXPECT_EQ("victim: 4\n", tree(dir / "outside"));
    EXPECT_EQ("keep", read_file(dir / "outside/victim"));
  }
}

TEST(ZipExtract, RefusesToOverwriteTheArchive) {
  ScratchDir dir;
  // The second entry's name equals the archive's own file name in the target folder.
  const std::string archive = build_zip({stored_entry("a", "1"), stored_entry("pkg.zip", "not a zip")});
  write_file(dir / "pkg.zip", archive);
  auto r = platform::extract_archive(dir / "pkg.zip", dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(Error::Kind::Invalid, r.error().kind);
  EXPECT_NE(std::string::npos, r.error().message.find("pkg.zip"));
  // Comparing every byte shows the archive was neither truncated nor partly rewritten.
  EXPECT_TRUE(read_file(dir / "pkg.zip") == archive);
}

// An end record that counts two of the three entries its directory holds:
// refused before anything is written, as the zip tools refuse it.
TEST(ZipExtract, RefusesAnEndRecordThatUndercountsTheDirectory) {
  ScratchDir dir;
  for (const char* name : {"a", "b", "c"}) write_file(dir / name, name);
  ASSERT_EQ(0, run_in(dir.path(), "zip -q three.zip a b c"));
  std::string bytes = read_file(dir / "three.zip");
  // A zip written without an archive comment ends in the 22-byte end-of-central-directory record.
  const std::size_t eocd = bytes.size() - 22;  // no comment
  // Signature, two zero disk numbers, then the two little-endian entry counts, both 3.
  ASSERT_EQ(std::string("PK\x05\x06\0\0\0\0\x03\0\x03\0", 12), bytes.substr(eocd, 12));
  // Offsets 8 and 10 hold the low bytes of the entries-on-this-disk and total-entries counts; both
  // become 2 while the directory still holds three records.
  bytes[eocd + 8] = bytes[eocd + 10] = 2;
  write_file(dir / "low.zip", bytes);
  // unzip -t must reject the altered archive too, so the expectation agrees with the reference
  // tool.
  ASSERT_NE(0, run_in(dir.path(), "unzip -tqq low.zip >/dev/null 2>&1"));
  fs::create_directory(dir / "out");

  auto r = platform::extract_archive(dir / "low.zip", dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(Error::Kind::Invalid, r.error().kind);
  EXPECT_EQ("invalid Zip archive: Number of entries does not match the central directory", r.error().message);
  // An empty tree means the count check ran before any entry was extracted.
  EXPECT_EQ("", tree(dir / "out"));
}

TEST(ZipExtract, OverwritesExistingFilesAndStopsAtDamagedEntries) {
  ScratchDir dir;
  fs::create_directory(dir / "out");
  // A 1000-byte file is replaced by the 3-byte "new", so the old file must be truncated, not just
  // written over from the start.
  write_file(dir / "out/a", std::string(1000, 'o'));
  RawEntry bad = stored_entry("b", "abc");
  // Flipping one bit of the stored checksum makes the entry's data disagree with its header CRC.
  bad.crc32 ^= 1;
  write_file(dir / "p.zip", build_zip({stored_entry("a", "new"), bad}));
  auto r = platform::extract_archive(dir / "p.zip", dir / "out");
  ASSERT_FALSE(r);
  // Unlike the name and count errors, this message carries no "invalid Zip archive" prefix.
  EXPECT_EQ("Invalid checksum", r.error().message);
  EXPECT_EQ("new", read_file(dir / "out/a"));
}

}  // namespace
}  // namespace quillon::test
