// Bodies decoded by their charset label through the system's converters.
#include "quillon/platform/charset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quillon/support/codec.hpp"

namespace {

// Hands codec::decode_text the platform's decode_legacy as its converter, so every case below
// exercises the two together.
std::string decode(std::string_view bytes, std::string_view label) {
  return quillon::codec::decode_text(bytes, label, quillon::platform::decode_legacy);
}

// Bytes under a charset label, and the text they decode to.
struct Labelled {
  // Kept as std::string so that inputs with embedded NUL bytes can be built with an explicit
  // length.
  std::string bytes;
  const char* label;
  const char* text;
};

}  // namespace

TEST(DecodeText, ByteOrderMarkWinsOverTheLabel) {
  // A byte order mark decides the encoding even when the label names another one or, as in the
  // last case, is empty.
  EXPECT_EQ(decode("\xEF\xBB\xBF{\"a\":1}", "iso-8859-1"), "{\"a\":1}");
  // Built with a length of 6 because the UTF-16 bytes contain NULs at which a plain literal would
  // stop.
  EXPECT_EQ(decode(std::string("\xFF\xFE{\0\xE9\0", 6), "utf-8"), "{é");
  EXPECT_EQ(decode(std::string("\xFE\xFF\0{\x4E\x2D", 6), ""), "{中");
}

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
  // The label is streamed into the failure message because the loop gives the cases no trace of
  // their own.
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes, c.label), c.text) << c.label;
}

TEST(DecodeText, LabelsAndMalformedBytes) {
  // Labels match regardless of case and of surrounding spaces, tabs or newlines. Malformed input
  // becomes U+FFFD: a Shift_JIS lead byte with nothing after it, an odd trailing byte in UTF-16LE,
  // and an unpaired surrogate each become one replacement character, with the following character
  // kept.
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
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes, c.label), c.text) << c.label;
}

// 20000 repetitions of five bytes make a 100000-byte body; all of it must come out decoded and in
// order.
TEST(DecodeText, LongGbkBody) {
  std::string body, expected;
  for (int k = 0; k < 20000; ++k) {
    body += "\xD6\xD0\xCE\xC4;";
    expected += "中文;";
  }
  EXPECT_EQ(decode(body, "gbk"), expected);
}
