// Bodies decoded by their charset label as the Encoding Standard decodes them.
// The expected texts come from the standard's algorithms and from its own
// data in support/encoding/, read here independently of the table generator.
#include "quillon/support/text_decoder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/support/codec.hpp"

namespace text_decoder_test {
namespace {

using quillon::codec::decode_text;
using quillon::codec::encoding_for_label;
using quillon::codec::TextDecoder;

const std::string kData = QUILLON_ENCODING_DATA;

// Bytes under a charset label, and the text they decode to.
struct Labelled {
  std::string bytes;
  const char* label;
  const char* text;
};

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string utf8(std::uint32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// {pointer: code point} of one of the standard's index files.
std::map<std::uint32_t, std::uint32_t> read_index(const std::string& name) {
  std::ifstream in(kData + "/index-" + name + ".txt");
  EXPECT_TRUE(in) << name;
  std::map<std::uint32_t, std::uint32_t> index;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::uint32_t pointer = 0;
    std::string code_point;
    fields >> pointer >> code_point;
    index[pointer] = static_cast<std::uint32_t>(std::stoul(code_point, nullptr, 16));
  }
  return index;
}

nlohmann::json label_table() {
  std::ifstream in(kData + "/encodings.json");
  return nlohmann::json::parse(in);
}

// Decodes the bytes fed in the given pieces, then ends the input.
std::string decode_in_pieces(std::string_view bytes, std::string_view label, const std::vector<std::size_t>& cuts) {
  TextDecoder decoder(label);
  std::string out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    decoder.decode(bytes.substr(from, cut - from), out);
    from = cut;
  }
  decoder.decode(bytes.substr(from), out);
  decoder.finish(out);
  return out;
}

// Decodes the bytes whole, one byte at a time, and cut once at every place:
// a sequence split between chunks decodes as it does whole.
void expect_decodes(const Labelled& c) {
  SCOPED_TRACE(std::string(c.label) + ": " + hex(c.bytes));
  EXPECT_EQ(decode_text(c.bytes, c.label), c.text);
  std::vector<std::size_t> every_byte;
  for (std::size_t k = 1; k < c.bytes.size(); ++k) every_byte.push_back(k);
  EXPECT_EQ(decode_in_pieces(c.bytes, c.label, every_byte), c.text);
  for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
    EXPECT_EQ(decode_in_pieces(c.bytes, c.label, {cut}), c.text) << "cut at " << cut;
  }
}

// Mismatches between what each byte sequence decodes to and the expected text,
// the first few of them shown.
class Mismatches {
 public:
  void check(std::string_view label, const std::string& bytes, const std::string& expected) {
    const std::string got = decode_text(bytes, label);
    if (got == expected) return;
    if (++count_ <= 5)
      shown_ += std::string(label) + " " + hex(bytes) + ": " + hex(got) + " not " + hex(expected) + "\n";
  }
  ~Mismatches() { EXPECT_EQ(count_, 0) << shown_; }

 private:
  int count_ = 0;
  std::string shown_;
};

TEST(TextDecoder, EveryLabelOfTheStandardNamesItsEncoding) {
  const auto table = label_table();
  int labels = 0;
  for (const auto& group : table) {
    for (const auto& encoding : group["encodings"]) {
      const std::string name = encoding["name"];
      for (const auto& label_value : encoding["labels"]) {
        const std::string label = label_value;
        std::string upper = label;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        for (const std::string& spelled : {label, upper, " \t" + label + "\n\f\r "}) {
          EXPECT_EQ(encoding_for_label(spelled), name) << '"' << spelled << '"';
        }
        ++labels;
      }
    }
  }
  EXPECT_EQ(labels, 228);
  // Not labels: whitespace other than ASCII's, letters case-folded beyond
  // ASCII, names the C library knows, nothing at all.
  for (const char* other : {"", " ", "utf-7", "cp437", "klingon", "utf-8\v", "\xC2\xA0utf-8", "utf8 x",
                            "u\xC5\xA6"
                            "f-8",
                            "\xC4\xB0so-8859-1", "iso-8859-8-e-i"}) {
    EXPECT_EQ(encoding_for_label(other), std::nullopt) << '"' << other << '"';
  }
}

// Each byte of every single-byte encoding, under each of its labels, decodes
// to the code point of its index, or to U+FFFD where the index has none.
TEST(TextDecoder, SingleByteEncodingsFollowTheirIndexes) {
  Mismatches mismatches;
  for (const auto& group : label_table()) {
    if (group["heading"] != "Legacy single-byte encodings") continue;
    for (const auto& encoding : group["encodings"]) {
      std::string index_name = encoding["name"];
      for (char& c : index_name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (index_name == "iso-8859-8-i") index_name = "iso-8859-8";
      const auto index = read_index(index_name);
      for (const auto& label : encoding["labels"]) {
        for (int byte = 0; byte < 256; ++byte) {
          std::string expected = byte < 0x80 ? std::string(1, static_cast<char>(byte)) : "\uFFFD";
          if (byte >= 0x80 && index.count(byte - 0x80)) expected = utf8(index.at(byte - 0x80));
          mismatches.check(label.get<std::string>(), std::string(1, static_cast<char>(byte)), expected);
        }
      }
    }
  }
}

// Every pointer of the multi-byte indexes, written as the encodings write it,
// decodes to the index's code point; a pointer the index leaves out is an
// error, after which a trail byte in ASCII is read again (but for ISO-2022-JP,
// whose trail bytes are all ASCII).
TEST(TextDecoder, MultiByteEncodingsFollowTheirIndexes) {
  Mismatches mismatches;
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out += static_cast<char>(v);
    return out;
  };
  auto expect_pointers = [&](const std::map<std::uint32_t, std::uint32_t>& index, std::uint32_t end, const char* label,
                             auto encode, auto special) {
    for (std::uint32_t pointer = 0; pointer < end; ++pointer) {
      const std::string written = encode(pointer);
      std::string expected = special(pointer);
      if (expected.empty()) {
        const auto found = index.find(pointer);
        if (found != index.end()) {
          expected = utf8(found->second);
        } else {
          expected = "\uFFFD";
          if (static_cast<unsigned char>(written.back()) < 0x80 && label != std::string_view("iso-2022-jp")) {
            expected += written.back();
          }
        }
      }
      mismatches.check(label, written, expected);
    }
  };
  auto none = [](std::uint32_t) { return std::string(); };

  const auto jis0208 = read_index("jis0208");
  auto euc_jp = [&](std::uint32_t p) {
    return bytes({static_cast<int>(p / 94 + 0xA1), static_cast<int>(p % 94 + 0xA1)});
  };
  expect_pointers(jis0208, 94 * 94, "euc-jp", euc_jp, none);
  expect_pointers(
      read_index("jis0212"), 94 * 94, "euc-jp", [&](std::uint32_t p) { return "\x8F" + euc_jp(p); }, none);
  expect_pointers(
      jis0208, 94 * 94, "iso-2022-jp",
      [&](std::uint32_t p) {
        return bytes({0x1B, 0x24, 0x42, static_cast<int>(p / 94 + 0x21), static_cast<int>(p % 94 + 0x21)});
      },
      none);
  expect_pointers(
      jis0208, 60 * 188, "shift_jis",
      [&](std::uint32_t p) {
        const std::uint32_t lead = p / 188, trail = p % 188;
        return bytes({static_cast<int>(lead < 0x1F ? lead + 0x81 : lead + 0xC1),
                      static_cast<int>(trail < 0x3F ? trail + 0x40 : trail + 0x41)});
      },
      [](std::uint32_t p) { return p >= 8836 && p <= 10715 ? utf8(0xE000 - 8836 + p) : std::string(); });
  auto by_190 = [&](std::uint32_t p) {
    const std::uint32_t trail = p % 190;
    return bytes({static_cast<int>(p / 190 + 0x81), static_cast<int>(trail < 0x3F ? trail + 0x40 : trail + 0x41)});
  };
  expect_pointers(read_index("gb18030"), 126 * 190, "gb18030", by_190, none);
  expect_pointers(read_index("gb18030"), 126 * 190, "gbk", by_190, none);
  expect_pointers(
      read_index("euc-kr"), 126 * 190, "euc-kr",
      [&](std::uint32_t p) {
        return bytes({static_cast<int>(p / 190 + 0x81), static_cast<int>(p % 190 + 0x41)});
      },
      none);
  expect_pointers(
      read_index("big5"), 126 * 157, "big5",
      [&](std::uint32_t p) {
        const std::uint32_t trail = p % 157;
        return bytes({static_cast<int>(p / 157 + 0x81), static_cast<int>(trail < 0x3F ? trail + 0x40 : trail + 0x62)});
      },
      [](std::uint32_t p) {
        switch (p) {
          case 1133: return std::string("\u00CA\u0304");
          case 1135: return std::string("\u00CA\u030C");
          case 1164: return std::string("\u00EA\u0304");
          case 1166: return std::string("\u00EA\u030C");
          default: return std::string();
        }
      });

  // Each range of the four-byte gb18030 sequences starts at its code point.
  auto four_bytes = [&](std::uint32_t p) {
    return bytes({static_cast<int>(p / 12600 + 0x81), static_cast<int>(p / 1260 % 10 + 0x30),
                  static_cast<int>(p / 10 % 126 + 0x81), static_cast<int>(p % 10 + 0x30)});
  };
  for (const auto& [pointer, code_point] : read_index("gb18030-ranges")) {
    mismatches.check("gb18030", four_bytes(pointer), utf8(code_point));
  }
}

TEST(TextDecoder, ByteOrderMarkWinsOverTheLabel) {
  const Labelled cases[] = {
      {"\xEF\xBB\xBF{\"a\":1}", "iso-8859-1", "{\"a\":1}"},
      {std::string("\xFF\xFE{\0\xE9\0", 6), "utf-8", "{é"},
      {std::string("\xFE\xFF\0{\x4E\x2D", 6), "", "{中"},
      {"\xEF\xBB\xBF\xE9", "utf-16le", "\uFFFD"},
      {"\xFF\xFE", "shift_jis", ""},
      {"\xFE\xFF\xD8", "replacement", "\uFFFD"},
      {"\xEF\xBB", "windows-1252", "ï»"},
      {"\xEF\xBB", "utf-8", "\uFFFD"},
      {"\xEF", "windows-1252", "ï"},
      // Only at the start.
      {"a\xEF\xBB\xBF", "utf-8", "a\uFEFF"},
  };
  for (const auto& c : cases) expect_decodes(c);
}

TEST(TextDecoder, EveryEncodingOfTheLabelTable) {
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
  for (const auto& c : cases) expect_decodes(c);
}

// Where the C library's converters decoded otherwise: characters held back to
// compose, compositions, other tables and other error recovery.
TEST(TextDecoder, WhereTheCLibraryDecodedOtherwise) {
  const Labelled cases[] = {
      {"\xEE\xDA\x24", "windows-1255", "\u05DE\uFFFD$"},
      {"\xB4\x9E", "windows-1258", "\u00B4\u009E"},
      {"\xE1\xCF", "windows-1255", "\u05D1\u05BF"},
      {"\x41\xEC", "windows-1258", "\u0041\u0301"},
      {"\xAE", "koi8-u", "\u045E"},
      {"\xC6", "macintosh", "\u2206"},
      {"\x80", "gbk", "\u20AC"},
      {"\xA3\xE1", "big5", "\u20AC"},
      {"\x1B\x28\x49\x21", "iso-2022-jp", "\uFF61"},
      {"\x81\xFF", "shift_jis", "\uFFFD"},
      {"\xE3\x32\x9A\x36", "gb18030", "\uFFFD"},
      {"\x3D\xD8\x41", "utf-16le", "\uFFFD"},
  };
  for (const auto& c : cases) expect_decodes(c);
}

// Errors as each decoder reports them: one U+FFFD per error, and the bytes
// that the standard puts back in front of the input read again.
TEST(TextDecoder, ErrorsAndWhereDecodingResumes) {
  const Labelled cases[] = {
      // UTF-8: the byte that breaks a sequence starts the next one.
      {"\xE0\x80", "utf-8", "\uFFFD\uFFFD"},
      {"\xF0\x90\x41", "utf-8", "\uFFFDA"},
      {"\xED\xA0\x80", "utf-8", "\uFFFD\uFFFD\uFFFD"},
      {"\xC0\x80", "utf-8", "\uFFFD\uFFFD"},
      {"end\xF0\x9F\x98", "utf-8", "end\uFFFD"},
      {"bad\xFF", "", "bad\uFFFD"},
      // Unassigned bytes of single-byte encodings; C1 controls where assigned.
      {"\x81\x9F", "windows-1252", "\u0081Ÿ"},
      {"\x98", "windows-1251", "\u0098"},
      {"\xD2x", "greek", "\uFFFDx"},
      // gb18030: four-byte sequences and their ranges.
      {"\x81\x30\x81\x30", "gb18030", "\u0080"},
      {"\x81\x35\xF4\x37", "gb18030", "\uE7C7"},
      {"\x84\x31\xA4\x39", "gb18030", "\uFFFF"},
      {"\x84\x31\xA5\x30", "gb18030", "\uFFFD"},
      {"\x90\x30\x81\x30", "gb18030", "\U00010000"},
      {"\xE3\x32\x9A\x35", "gb18030", "\U0010FFFF"},
      {"\x81\x30\x20", "gb18030", "\uFFFD0 "},
      {"\x81\x30\x81\x20", "gb18030", "\uFFFD0\uFFFD "},
      {"\x81\x7F", "gb18030", "\uFFFD\x7F"},
      {"\x81\x30\x81", "gb18030", "\uFFFD"},
      {"\xFF\x80", "gbk", "\uFFFD€"},
      {"\xD6\xD0\xFF", "gbk", "中\uFFFD"},
      // Big5: the pointers that stand for two code points.
      {"\x88\x62\x88\x64\x88\xA3\x88\xA5", "big5", "\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C"},
      {"\x81\x20", "big5", "\uFFFD "},
      {"\xA4\x80", "big5", "\uFFFD"},
      {"\xFF", "big5", "\uFFFD"},
      // EUC-JP: half-width katakana, JIS X 0212, and a lead left alone.
      {"\x8E\xA1\x8E\xDF", "euc-jp", "\uFF61\uFF9F"},
      {"\x8F\xB0\xA1", "euc-jp", "\u4E02"},
      {"\x8E\x20", "euc-jp", "\uFFFD "},
      {"\x8F\xA1\x20\xB0\xA1", "euc-jp", "\uFFFD 亜"},
      {"\xC6", "euc-jp", "\uFFFD"},
      // ISO-2022-JP: escapes, two in a row, and escapes cut short.
      {"\x1B\x24\x42\x24\x22\x1B\x28\x42\x41", "iso-2022-jp", "\u3042A"},
      {"\x1B\x28\x4A\x5C\x7E", "iso-2022-jp", "\u00A5\u203E"},
      {"\x1B\x28\x42\x1B\x28\x42", "iso-2022-jp", "\uFFFD"},
      {"\x1B\x28\x4A\x1B\x28\x42", "iso-2022-jp", "\uFFFD"},
      {"\x1B\x28\x5A", "iso-2022-jp", "\uFFFD(Z"},
      {"\x1B", "iso-2022-jp", "\uFFFD"},
      {"\x1B\x28", "iso-2022-jp", "\uFFFD("},
      {"\x1B\x24\x42\x24\x1B\x28\x42\x41", "iso-2022-jp", "\uFFFDA"},
      {"\x1B\x24\x42\x24", "iso-2022-jp", "\uFFFD"},
      {"\x1B\x24\x42\x46\x7C", "iso-2022-jp", "日"},
      {"\x0E\x0F\x80", "iso-2022-jp", "\uFFFD\uFFFD\uFFFD"},
      // Shift_JIS: user-defined area, a trail in ASCII read again.
      {"\xF0\x40\xF9\xFC", "shift_jis", "\uE000\uE757"},
      {"\x81\x20", "shift_jis", "\uFFFD "},
      {"\x80\xA0\xFD", "shift_jis", "\u0080\uFFFD\uFFFD"},
      {"a\x93", "shift_jis", "a\uFFFD"},
      {"\x93\xFA", "\tShift_JIS\n", "日"},
      // EUC-KR.
      {"\x81\x41", "euc-kr", "\uAC02"},
      {"\x81\x20", "euc-kr", "\uFFFD "},
      {"\xC9\xA1", "euc-kr", "\uFFFD"},
      {"\x80", "euc-kr", "\uFFFD"},
      // UTF-16: a lead surrogate without its trail gives back the unit read.
      {std::string("\x3D\xD8\x00\xDE", 4), "utf-16le", "😀"},
      {std::string("\xD8\x3D\xDE\x00", 4), "utf-16be", "😀"},
      {std::string("\x00\xD8x\0", 4), "utf-16le", "\uFFFDx"},
      {std::string("\xD8\x00\x00x", 4), "utf-16be", "\uFFFDx"},
      {std::string("\x00\xD8\x00\xD8\x00\xDC", 6), "utf-16le", "\uFFFD\U00010000"},
      {std::string("\x00\xDC", 2), "utf-16le", "\uFFFD"},
      {std::string("h\0i", 3), "utf-16le", "h\uFFFD"},
      // One U+FFFD for all the input, none for none.
      {"anything", "ISO-2022-KR", "\uFFFD"},
      {"", "replacement", ""},
      // Labels outside the table read as UTF-8, also those the C library knows.
      {"caf\xC3\xA9", "klingon", "café"},
      {"caf\xC3\xA9", "utf-7", "café"},
      {"caf\xC3\xA9", "cp437", "café"},
      {"caf\xE9 \x80", "ISO-8859-1", "café €"},
      {"caf\xE9", " latin1 ", "café"},
  };
  for (const auto& c : cases) expect_decodes(c);
}

TEST(TextDecoder, ReplacementTakesNoMoreChunks) {
  TextDecoder decoder("hz-gb-2312");
  std::string out;
  decoder.decode("first", out);
  decoder.decode("second", out);
  decoder.finish(out);
  EXPECT_EQ(out, "\uFFFD");
}

TEST(TextDecoder, LongGbkBody) {
  std::string body, expected;
  for (int k = 0; k < 20000; ++k) {
    body += "\xD6\xD0\xCE\xC4;";
    expected += "中文;";
  }
  EXPECT_EQ(decode_text(body, "gbk"), expected);
}

}  // namespace
}  // namespace text_decoder_test
