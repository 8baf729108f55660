// The Encoding Standard's decoders on any bytes: the text is UTF-8, and bytes
// fed in two chunks decode as they do whole. The first byte picks the label,
// the second where the input is cut.
#include "quillon/support/text_decoder.hpp"

#include <array>

#include "common.hpp"
#include "quillon/support/codec.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One label of each encoding, and one of none.
  static constexpr std::array<std::string_view, 41> kLabels{
      "utf-8",        "ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",     "iso-8859-5",
      "iso-8859-6",   "iso-8859-7",   "iso-8859-8",   "iso-8859-8-i",   "iso-8859-10",    "iso-8859-13",
      "iso-8859-14",  "iso-8859-15",  "iso-8859-16",  "koi8-r",         "koi8-u",         "macintosh",
      "windows-874",  "windows-1250", "windows-1251", "windows-1252",   "windows-1253",   "windows-1254",
      "windows-1255", "windows-1256", "windows-1257", "windows-1258",   "x-mac-cyrillic", "gbk",
      "gb18030",      "big5",         "euc-jp",       "iso-2022-jp",    "shift_jis",      "euc-kr",
      "replacement",  "utf-16be",     "utf-16le",     "x-user-defined", "no-such-label"};
  if (size < 2) return 0;
  const std::string_view label = kLabels[data[0] % kLabels.size()];
  const std::string_view bytes = fuzz::text_of(data + 2, size - 2);
  const std::string whole = codec::decode_text(bytes, label);
  FUZZ_CHECK(codec::valid_utf8(whole));

  const std::size_t cut = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
  codec::TextDecoder decoder(label);
  std::string pieces;
  decoder.decode(bytes.substr(0, cut), pieces);
  decoder.decode(bytes.substr(cut), pieces);
  decoder.finish(pieces);
  FUZZ_CHECK(pieces == whole);
  return 0;
}
