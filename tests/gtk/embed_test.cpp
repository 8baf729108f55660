// The asset embedding tool and its output, without a display.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "asset_server.hpp"
#include "harness.hpp"

namespace quillon::framework::gtk::testing {
namespace {

namespace fs = std::filesystem;

using quillon::testing::read_file;

// Keys every regular file under the page folder by its path relative to that folder, with forward
// slashes. Then it checks that the embedded table is sorted by path and has the same count, and
// that each asset is found there and decompresses to exactly that file's bytes. Equal counts plus
// every asset being found means both sets hold the same paths.
TEST(EmbeddedAssets, HoldEveryFileCompressedUnderItsPath) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(test_pages_dir())) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), test_pages_dir()).generic_string()] = read_file(entry.path());
    }
  }
  const auto assets = test_assets();
  ASSERT_EQ(assets.size(), files.size());
  EXPECT_TRUE(std::is_sorted(assets.begin(), assets.end(),
                             [](const Asset& a, const Asset& b) { return a.path < b.path; }));
  for (const Asset& asset : assets) {
    SCOPED_TRACE(std::string(asset.path));
    const auto file = files.find(std::string(asset.path));
    ASSERT_NE(file, files.end());
    EXPECT_EQ(brotli_decompress(asset.brotli), file->second);
  }
}

TEST(EmbeddedAssets, TypedByExtension) {
  const std::map<std::string, std::string> expected = {
      {"index.html", "text/html"},        {"nested/deep.html", "text/html"}, {"script.js", "text/javascript"},
      {"style.css", "text/css"},          {"data.json", "application/json"}, {"with space.txt", "text/plain"},
      {"blob.bin", "application/octet-stream"},
  };
  std::map<std::string, std::string> actual;
  // Assets missing from the table show up as an empty string here, because operator[] inserts on
  // lookup, so the comparison below fails cleanly instead of throwing.
  for (const Asset& asset : test_assets()) actual[std::string(asset.path)] = std::string(asset.mime);
  for (const auto& [path, mime] : expected) EXPECT_EQ(actual[path], mime) << path;
}

// A byte sequence that is not a brotli stream and a genuine stream with its last byte dropped must
// both give nullopt. The second case takes the first embedded asset, so it needs at least one
// asset.
TEST(EmbeddedAssets, CorruptDataIsRefused) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  EXPECT_EQ(brotli_decompress(garbage), std::nullopt);
  // A valid stream cut short is refused as well.
  const Asset& first = test_assets().front();
  EXPECT_EQ(brotli_decompress(first.brotli.first(first.brotli.size() - 1)), std::nullopt);
}

// Leading slashes, a query and a fragment are removed, and percent escapes are decoded, including
// multi-byte UTF-8 ones. An escape that is not two hex digits rejects the whole path.
TEST(AssetPath, StripsWhatIsNotPartOfTheName) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/", ""},
      {"/index.html", "index.html"},
      {"//nested/deep.html", "nested/deep.html"},
      {"/about?x=1", "about"},
      {"/about#part", "about"},
      {"/with%20space.txt", "with space.txt"},
      {"/%E2%82%AC.txt", "\u20ac.txt"},
      {"/bad%zzescape", std::nullopt},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(asset_path(request), expected) << request;
}

// Tag and attribute names match case-insensitively, in either order, with either quote style or
// none. A meta with another name is skipped in favour of a later theme-color one. A theme-color
// meta that comes after the head has closed is ignored, while a document with no head tag at all
// still counts.
TEST(ThemeColor, ReadFromTheHeadsMeta) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(<head><meta name="theme-color" content="#14171c"></head>)", "#14171c"},
      {R"(<head><META Content='rgb(1, 2, 3)' NAME=theme-color /></head>)", "rgb(1, 2, 3)"},
      {R"(<meta name="description" content="#ffffff"><meta name="theme-color" content="#222">)", "#222"},
      {R"(<meta name="theme-colour" content="#222">)", std::nullopt},
      {R"(<head></head><body><meta name="theme-color" content="#222"></body>)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [html, expected] : cases) EXPECT_EQ(theme_color_of(html), expected) << html;
}

TEST(ThemeColor, OfAPageServedByItsName) {
  AssetServer server(test_assets());
  EXPECT_EQ(server.theme_color("held.html"), "#204060");
  EXPECT_EQ(server.theme_color("held?8080"), "#204060");  // served as held.html
  EXPECT_EQ(server.theme_color("about.html"), std::nullopt);
  EXPECT_EQ(server.theme_color("script.js"), std::nullopt);
}

// Each path goes inside single quotes and stderr is discarded. The raw std::system status is
// returned, so callers only compare it with zero.
int run_tool(const fs::path& input, const fs::path& output) {
  const std::string command =
      std::string("'") + QUILLON_EMBED_TOOL + "' '" + input.string() + "' '" + output.string() + "' 2>/dev/null";
  return std::system(command.c_str());
}

// The inode tells whether the tool replaced the output file or left the existing one in place.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_ino;
}

// First run: the generated source must hold the name as an escaped C string literal. Second run on
// an unchanged folder: same inode and same text, so nothing was rewritten. Third run after the
// file's contents change: the output must differ.
TEST(EmbedTool, RewritesItsOutputOnlyWhenTheAssetsChange) {
  const fs::path root = scratch_dir() / "embed-tool";
  fs::create_directories(root / "in" / "sub");
  // The name holds a double quote, a backslash and a question mark, so the escaping of each one
  // shows up in the generated literal.
  std::ofstream(root / "in" / "sub" / "a \"quoted\\name?.txt") << "first";
  const fs::path output = root / "assets.cpp";

  ASSERT_EQ(run_tool(root / "in", output), 0);
  const std::string first = read_file(output);
  EXPECT_NE(first.find(R"("sub/a \"quoted\\name\?.txt")"), std::string::npos) << first;
  const ino_t written = inode_of(output);

  ASSERT_EQ(run_tool(root / "in", output), 0);
  EXPECT_EQ(inode_of(output), written) << "an unchanged folder rewrote the output";
  EXPECT_EQ(read_file(output), first);

  std::ofstream(root / "in" / "sub" / "a \"quoted\\name?.txt") << "second";
  ASSERT_EQ(run_tool(root / "in", output), 0);
  EXPECT_NE(read_file(output), first);
}

// A missing input folder must give a nonzero status and leave no output file behind.
TEST(EmbedTool, FailsOnAMissingFolder) {
  const fs::path root = scratch_dir() / "embed-missing";
  EXPECT_NE(run_tool(root / "nowhere", root / "assets.cpp"), 0);
  EXPECT_FALSE(fs::exists(root / "assets.cpp"));
}

}  // namespace
}  // namespace quillon::framework::gtk::testing
