#include "quillon/support/codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace codec = quillon::codec;

TEST(Md5, KnownDigests) {
  EXPECT_EQ(codec::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(codec::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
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
  EXPECT_EQ(codec::base64_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(codec::base64_encode({}), "");

  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 40; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    auto decoded = codec::base64_decode(codec::base64_encode(data));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, data);
  }
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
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
  EXPECT_EQ(codec::utf8_lossy("a\xFF" "b"), "a\uFFFDb");
  EXPECT_EQ(codec::utf8_lossy("\xE4\xB8z"), "\uFFFDz");
  EXPECT_EQ(codec::utf8_lossy("\xC0\x80"), "\uFFFD\uFFFD");
  EXPECT_EQ(codec::utf8_lossy("end\xF0\x9F\x98"), "end\uFFFD");
  EXPECT_EQ(codec::utf8_lossy("é中😀"), "é中😀");
}

TEST(DecodeText, ByteOrderMarkWinsOverTheLabel) {
  EXPECT_EQ(codec::decode_text("\xEF\xBB\xBF{\"a\":1}", "iso-8859-1"), "{\"a\":1}");
  EXPECT_EQ(codec::decode_text(std::string("\xFF\xFE{\0\xE9\0", 6), "utf-8"), "{é");
  EXPECT_EQ(codec::decode_text(std::string("\xFE\xFF\0{\x4E\x2D", 6), ""), "{中");
}

namespace {
// Bytes under a charset label, and the text they decode to.
struct Labelled {
  std::string bytes;
  const char* label;
  const char* text;
};
}  // namespace

TEST(DecodeText, EveryEncodingOfTheLabelTable) {
  // Bytes written by an encoder of their own (Python's codecs), one encoding
  // of the table each, under one of its labels.
  const Labelled cases[] = {
      {"\x8F\xE0\xA8\xA2\xA5\xE2", "IBM866", "Привет"},
      {"\x5A\x61\xBF\xF3\xB3\xE6", "iso-8859-2", "Zażółć"},
      {"\xA1\x61\xF5\x61\x72", "latin3", "Ħaġar"},
      {"\xA3\xB3\xC0", "l4", "ŖŗĀ"},
      {"\xBC\xD8\xE0", "cyrillic", "Мир"},
      {"\xD3\xE4\xC7\xE5", "arabic", "سلام"},
      {"\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1", "greek", "Καλημέρα"},
      {"\xF9\xEC\xE5\xED", "hebrew", "שלום"},
      {"\xF9\xEC\xE5\xED", "iso-8859-8-i", "שלום"},
      {"\xAF\xBB\xFF\xA9", "latin6", "ŊŧĸĐ"},
      {"\xC0\xE8\xE6", "iso-8859-13", "Ąčę"},
      {"\xD0\xF0\xB8", "iso8859-14", "Ŵŵẁ"},
      {"\xA4\xA6\xBD", "l9", "€Šœ"},
      {"\xAA\xFE\xC3", "iso-8859-16", "ȘțĂ"},
      {"\xF6\xD5\xCB", "koi8-r", "Жук"},
      {"\xB7\xD6\xC1\xCB", "koi8-u", "Їжак"},
      {"\x43\x61\x66\x8E\x20\x96", "macintosh", "Café ñ"},
      {"\xCA\xC7\xD1\xCA\xB4\xD5", "tis-620", "สวัสดี"},
      {"\x50\xF8\xED\x6C\x69\x9A", "windows-1250", "Příliš"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "windows-1251", "Привет"},
      {"\x6E\x61\xEF\x76\x65\x20\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x80", "us-ascii", "naïve “quotes” €"},
      {"\xD9\xEC\xDD\xE3\xE1", "x-cp1253", "Ωμέγα"},
      {"\xDD\x73\x74\x61\x6E\x62\x75\x6C\x20\xF0", "latin5", "İstanbul ğ"},
      {"\xA4\x20\xF9\xEC\xE5\xED", "windows-1255", "₪ שלום"},
      {"\xE3\xD1\xCD\xC8\xC7", "cp1256", "مرحبا"},
      {"\xC0\xFE\x75\x6F\x6C\x61\x73", "windows-1257", "Ąžuolas"},
      {"\xD5\x6E\x20\xFD", "windows-1258", "Ơn ư"},
      {"\x84\xEE\xE1\xF0\xEE", "x-mac-cyrillic", "Добро"},
      {"\xD6\xD0\xCE\xC4", "gbk", "中文"},
      {"\xD6\xD0\xCE\xC4\xA2\xE3\x94\x39\xFC\x36", "gb18030", "中文€😀"},
      {"\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5", "big5", "繁體中文"},
      {"\xC6\xFC\xCB\xDC\xB8\xEC", "euc-jp", "日本語"},
      {"\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x1B\x28\x42", "csiso2022jp", "日本語"},
      {"\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67", "shift_jis", "日本語テキスト"},
      {"\xC7\xD1\xB1\xB9\xBE\xEE", "euc-kr", "한국어"},
      {std::string("h\0i\0", 4), "utf-16", "hi"},
      {std::string("\0h\0i", 4), "UnicodeFFFE", "hi"},
      {"a\x80\xFF", "x-user-defined", "a\uF780\uF7FF"},
      {"caf\xC3\xA9", "unicode-1-1-utf-8", "café"},
  };
  for (const auto& c : cases) EXPECT_EQ(codec::decode_text(c.bytes, c.label), c.text) << c.label;
}

TEST(DecodeText, LabelsAndMalformedBytes) {
  const Labelled cases[] = {
      {"caf\xE9 \x80", "ISO-8859-1", "café €"},
      {"caf\xE9", " latin1 ", "café"},
      {"\x93\xFA", "\tShift_JIS\n", "日"},
      // Bytes the code pages leave unassigned stand for C1 controls.
      {"\x81\x9F", "windows-1252", "\u0081Ÿ"},
      {"\x98", "windows-1251", "\u0098"},
      {"\xD2x", "greek", "\uFFFDx"},
      {std::string("\x3D\xD8\x00\xDE", 4), "utf-16le", "😀"},
      {std::string("\x00\xD8x\0", 4), "utf-16le", "\uFFFDx"},
      {std::string("h\0i", 3), "utf-16le", "h\uFFFD"},
      {"\xD6\xD0\xFF", "gbk", "中\uFFFD"},
      {"a\x93", "shift_jis", "a\uFFFD"},
      {"\x1B\x24\x42\x46\x7C", "iso-2022-jp", "日"},
      {"anything", "ISO-2022-KR", "\uFFFD"},
      {"", "replacement", ""},
      // Labels outside the table read as UTF-8, also those the C library knows.
      {"caf\xC3\xA9", "klingon", "café"},
      {"caf\xC3\xA9", "utf-7", "café"},
      {"caf\xC3\xA9", "cp437", "café"},
      {"bad\xFF", "", "bad\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(codec::decode_text(c.bytes, c.label), c.text) << c.label;
}

TEST(DecodeText, LongGbkBody) {
  std::string body, expected;
  for (int k = 0; k < 20000; ++k) {
    body += "\xD6\xD0\xCE\xC4;";
    expected += "中文;";
  }
  EXPECT_EQ(codec::decode_text(body, "gbk"), expected);
}
