/*
 * Checks how an asset is chosen for a requested path and how a page-load payload prints as debug
 * text.
 */
#include <gtest/gtest.h>

#include "quillon/framework/config.hpp"
#include "quillon/framework/types.hpp"

namespace quillon::framework {
namespace {

TEST(FindAsset, ThePathThenWithHtmlThenTheIndex) {
  const Asset assets[] = {
      {"index.html", "text/html", {}},
      {"frame.html", "text/html", {}},
      {"update", "text/plain", {}},
      {"assets/app.js", "text/javascript", {}},
  };
  struct Case {
    std::string path;
    std::string served;
  };
  // Each path is tried as given, then with ".html" added. "assets/app" is not completed to
  // "assets/app.js", so it falls back to the index, as do "settings" and "".
  const std::vector<Case> cases = {
      {"assets/app.js", "assets/app.js"}, {"frame", "frame.html"},    {"frame.html", "frame.html"},
      {"update", "update"},               {"settings", "index.html"}, {"", "index.html"},
      {"assets/app", "index.html"},
  };
  for (const auto& c : cases) {
    const Asset* asset = find_asset(assets, c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->path, c.served) << c.path;
  }
  // With "index.html" cut from the span there is nothing to fall back to, so an unmatched path
  // yields null.
  EXPECT_EQ(find_asset(std::span(assets).subspan(1), "missing"), nullptr);
}

TEST(PageLoad, DebugText) {
  // The quotes inside the url come out backslash-escaped within the quoted field.
  EXPECT_EQ(debug_text(PageLoadPayload{"app://localhost/frame.html?a=\"b\""}),
            R"(PageLoadPayload { url: "app://localhost/frame.html?a=\"b\"" })");
}

}  // namespace
}  // namespace quillon::framework
