/*
 * Tests the codec helpers against fixed values: MD5 hex digests, version-4 UUID text, padded
 * standard Base64 in both directions with its exact error messages, and UTF-8 validation and lossy
 * repair. Random inputs come from a generator seeded with 7, so a failing case repeats on every
 * run.
 */
#include "quillon/support/codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace codec = quillon::codec;

TEST(Md5, KnownDigests) {
  EXPECT_EQ(codec::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(codec::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // The string_view with length 2 keeps the leading NUL byte, and a digest is always 32 hex
  // characters.
  EXPECT_EQ(codec::md5_hex(std::string_view("\0\xff", 2)).size(), 32u);
  EXPECT_NE(codec::md5_hex("ABC"), codec::md5_hex("abc"));
}

TEST(Uuid, VersionFourTextForm) {
  std::set<std::string> seen;
  for (int k = 0; k < 50; ++k) {
    const std::string id = codec::uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(id[i], '-');
      } else {
        EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
      }
    }
    // Index 14 holds the version digit, and index 19 the variant, which must be one of 8, 9, a or
    // b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Base64, KnownTextsAndRoundTrip) {
  const std::string text = "untrusted comment: minisign";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(codec::base64_encode(bytes), "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWdu");
  // The two bytes need the standard alphabet's '+' and '/' plus one '=' of padding.
  EXPECT_EQ(codec::base64_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(codec::base64_encode({}), "");

  std::mt19937 rng(7);
  // Lengths 0 to 39 cover every remainder modulo 3, and with it each amount of padding.
  for (std::size_t n = 0; n < 40; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    auto decoded = codec::base64_decode(codec::base64_encode(data));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, data);
  }
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
  // The symbol number is the byte value and the offset its index, so '!' is 33 at offset 4.
  // URL-safe '-' is refused, and so is '=' before data. In "QR==", R is 010001, whose last four
  // bits would be dropped, while Q is 010000, so "QQ==" decodes to 'A'.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"QUJD!", "Invalid symbol 33, offset 4."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU-_", "Invalid symbol 45, offset 2."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QUJ", "Invalid input length."},
      {"QQ", "Invalid input length."},
      {"Q===", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
  };
  for (const auto& c : cases) {
    auto r = codec::base64_decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  EXPECT_EQ(codec::base64_decode("QQ==").value(), std::vector<std::uint8_t>{'A'});
}

TEST(Utf8, DecoderTexts) {
  const struct {
    std::string bytes;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"plain ascii", nullptr},
      {"é中😀", nullptr},
      {"", nullptr},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE4\xB8z", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xE4\xB8", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    std::string error;
    const bool ok = codec::valid_utf8(c.bytes, &error);
    EXPECT_EQ(ok, c.error == nullptr) << c.bytes;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(Utf8, LossyReplacesEachInvalidSequence) {
  // The literal is split so that \xFF does not absorb the following b. Each invalid run becomes
  // one U+FFFD, except that C0 80 gives two because neither byte can start a sequence.
  EXPECT_EQ(codec::utf8_lossy("a\xFF" "b"), "a\uFFFDb");
  EXPECT_EQ(codec::utf8_lossy("\xE4\xB8z"), "\uFFFDz");
  EXPECT_EQ(codec::utf8_lossy("\xC0\x80"), "\uFFFD\uFFFD");
  EXPECT_EQ(codec::utf8_lossy("end\xF0\x9F\x98"), "end\uFFFD");
  EXPECT_EQ(codec::utf8_lossy("é中😀"), "é中😀");
}
