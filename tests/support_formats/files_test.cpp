#include "quillon/support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

namespace files = quillon::files;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = files::TempDir::create(fs::temp_directory_path(), "quillon_files_test_");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    root_.emplace(std::move(*dir));
  }
  const fs::path& root() const { return root_->path(); }
  std::optional<files::TempDir> root_;
};

}  // namespace

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(files::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, TempDirIsPrivateNamedAndRemovedWithItsContents) {
  fs::path path;
  {
    auto dir = files::TempDir::create(root(), "pre_");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    path = dir->path();
    EXPECT_EQ(path.parent_path(), root());
    const std::string name = path.filename().string();
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), "pre_");
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    fs::create_directories(path / "a" / "b");
    std::ofstream(path / "a" / "b" / "f.bin") << "data";
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FilesTest, TempDirReleaseAndMoveKeepOneOwner) {
  auto dir = files::TempDir::create(root(), "keep_");
  ASSERT_TRUE(dir.has_value());
  const fs::path path = dir->path();
  {
    files::TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(dir->path().empty());
    const fs::path kept = moved.release();
    EXPECT_EQ(kept, path);
  }
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(FilesTest, TempDirPrefixCannotLeadElsewhere) {
  fs::create_directories(root() / "sub");
  for (const std::string& prefix : {std::string("../escape_"), std::string("sub/inner_"), std::string("nul\0", 4)}) {
    auto dir = files::TempDir::create(root() / "sub", prefix);
    EXPECT_FALSE(dir.has_value()) << prefix;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(root() / "sub"));
}

TEST_F(FilesTest, TempDirInMissingParentFails) {
  auto dir = files::TempDir::create(root() / "missing", "p");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "No such file or directory (os error 2)");
}

TEST(DownloadFileName, TakesTheLastSegmentWithoutQueryOrFragment) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://h.example/pkg/app-1.0.zip", "app-1.0.zip"},
      {"https://h.example/pkg/app.zip?sig=a/b&x=1", "app.zip"},
      {"https://h.example/pkg/app.zip#frag/x", "app.zip"},
      {"https://h.example/a/b.zip?q#f", "b.zip"},
      {"plain.zip", "plain.zip"},
      {"https://h.example/%2e%2e", "%2e%2e"},
  };
  for (const auto& c : cases) {
    auto r = files::download_file_name(c.url);
    ASSERT_TRUE(r.has_value()) << c.url << ": " << r.error();
    EXPECT_EQ(*r, c.name);
  }
}

TEST(DownloadFileName, RefusesNamesThatAreNotOnePlainFile) {
  for (const char* url : {"https://h.example/pkg/", "https://h.example/pkg/?x=1", "", "https://h.example/.",
                          "https://h.example/..", "https://h.example/..\\..\\x", "https://h.example/c:x.zip",
                          "https://h.example/a\tb.zip", "https://h.example/a\x7f.zip", "C:evil.zip", "?x"}) {
    auto r = files::download_file_name(url);
    EXPECT_FALSE(r.has_value()) << url;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST_F(FilesTest, ReplaceFileSwapsTheWholeDocument) {
  const fs::path target = root() / "doc.json";
  ASSERT_TRUE(files::replace_file(target, "a much longer first document").has_value());
  EXPECT_EQ(read_file(target), "a much longer first document");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(files::replace_file(target, "short").has_value());
  EXPECT_EQ(read_file(target), "short");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_TRUE(files::replace_file(target, "").has_value());
  EXPECT_EQ(fs::file_size(target), 0u);
  // No temporary file is left beside the document.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, ReplaceFileFailureLeavesTheOldDocument) {
  const fs::path target = root() / "doc.json";
  ASSERT_TRUE(files::replace_file(target, "old").has_value());
  // A directory in the target's place cannot be replaced by a file.
  const fs::path blocked = root() / "blocked";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(files::replace_file(blocked, "new").has_value());
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);
  auto missing = files::replace_file(root() / "no" / "doc.json", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
