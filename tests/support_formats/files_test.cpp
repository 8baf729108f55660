/*
 * Checks that file_name_of_url reduces a URL to one plain file name: the last path segment, left
 * percent-encoded, with any query or fragment removed. Anything else is an error with a non-empty
 * message, such as an empty name, a dot segment, a drive colon, a backslash or a control
 * character.
 */
#include "quillon/support/files.hpp"

#include <gtest/gtest.h>

namespace files = quillon::files;

// The query or fragment is cut before the last slash is looked for, so a slash inside "?sig=a/b"
// does not move the name.
TEST(FileNameOfUrl, TakesTheLastSegmentWithoutQueryOrFragment) {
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
    auto r = files::file_name_of_url(c.url);
    ASSERT_TRUE(r.has_value()) << c.url << ": " << r.error();
    EXPECT_EQ(*r, c.name);
  }
}

TEST(FileNameOfUrl, RefusesNamesThatAreNotOnePlainFile) {
  for (const char* url : {"https://h.example/pkg/", "https://h.example/pkg/?x=1", "", "https://h.example/.",
                          "https://h.example/..", "https://h.example/..\\..\\x", "https://h.example/c:x.zip",
                          "https://h.example/a\tb.zip", "https://h.example/a\x7f.zip", "C:evil.zip", "?x"}) {
    auto r = files::file_name_of_url(url);
    EXPECT_FALSE(r.has_value()) << url;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}
