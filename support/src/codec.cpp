#include "quillon/support/codec.hpp"

#include <algorithm>

#include <openssl/evp.h>
#include <sodium.h>
#include <uuid/uuid.h>

#include "utf8_scan.hpp"

namespace quillon::codec {
namespace {

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why a text that the decoder refused is not padded standard base64.
std::string base64_refusal(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const bool misplaced_pad = c == '=' && text.find_first_not_of('=', i) != std::string_view::npos;
    if (misplaced_pad || (c != '=' && !is_base64_symbol(c))) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(i) + ".";
    }
  }
  if (n % 4 != 0) return "Invalid input length.";
  const std::size_t last = text.find_last_not_of('=');
  if (last == std::string_view::npos || n - 1 - last > 2) return "Invalid padding";
  return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
         std::to_string(last) + ".";
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> std::uint32_t {
    return little_endian ? (p[2 * k] | (p[2 * k + 1] << 8)) : ((p[2 * k] << 8) | p[2 * k + 1]);
  };
  for (std::size_t k = 0; k < units; ++k) {
    const std::uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const std::uint32_t low = unit(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        detail::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) out += detail::kReplacement;
    else detail::append_utf8(out, u);
  }
  if (bytes.size() % 2 != 0) out += detail::kReplacement;
  return out;
}

enum class Decoder { Utf8, Utf16Le, Utf16Be, Replacement, UserDefined, Legacy };

struct Encoding {
  std::string_view labels;  // every label of the encoding, lower case, space-separated
  Decoder decoder;
  std::string_view name = {};  // the standard's name of a legacy encoding
};

// The label table of the WHATWG Encoding Standard.
constexpr Encoding kEncodings[] = {
    {"unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8", Decoder::Utf8},
    {"866 cp866 csibm866 ibm866", Decoder::Legacy, "IBM866"},
    {"csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2", Decoder::Legacy,
     "ISO-8859-2"},
    {"csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3", Decoder::Legacy,
     "ISO-8859-3"},
    {"csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4", Decoder::Legacy,
     "ISO-8859-4"},
    {"csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988",
     Decoder::Legacy, "ISO-8859-5"},
    {"arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i "
     "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987",
     Decoder::Legacy, "ISO-8859-6"},
    {"csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
     "iso_8859-7:1987 sun_eu_greek",
     Decoder::Legacy, "ISO-8859-7"},
    {"csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
     "iso_8859-8:1988 visual",
     Decoder::Legacy, "ISO-8859-8"},
    {"csiso88598i iso-8859-8-i logical", Decoder::Legacy, "ISO-8859-8-I"},
    {"csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6", Decoder::Legacy, "ISO-8859-10"},
    {"iso-8859-13 iso8859-13 iso885913", Decoder::Legacy, "ISO-8859-13"},
    {"iso-8859-14 iso8859-14 iso885914", Decoder::Legacy, "ISO-8859-14"},
    {"csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9", Decoder::Legacy, "ISO-8859-15"},
    {"iso-8859-16", Decoder::Legacy, "ISO-8859-16"},
    {"cskoi8r koi koi8 koi8-r koi8_r", Decoder::Legacy, "KOI8-R"},
    {"koi8-ru koi8-u", Decoder::Legacy, "KOI8-U"},
    {"csmacintosh mac macintosh x-mac-roman", Decoder::Legacy, "macintosh"},
    {"dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874", Decoder::Legacy, "windows-874"},
    {"cp1250 windows-1250 x-cp1250", Decoder::Legacy, "windows-1250"},
    {"cp1251 windows-1251 x-cp1251", Decoder::Legacy, "windows-1251"},
    {"ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
     "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252",
     Decoder::Legacy, "windows-1252"},
    {"cp1253 windows-1253 x-cp1253", Decoder::Legacy, "windows-1253"},
    {"cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
     "windows-1254 x-cp1254",
     Decoder::Legacy, "windows-1254"},
    {"cp1255 windows-1255 x-cp1255", Decoder::Legacy, "windows-1255"},
    {"cp1256 windows-1256 x-cp1256", Decoder::Legacy, "windows-1256"},
    {"cp1257 windows-1257 x-cp1257", Decoder::Legacy, "windows-1257"},
    {"cp1258 windows-1258 x-cp1258", Decoder::Legacy, "windows-1258"},
    {"x-mac-cyrillic x-mac-ukrainian", Decoder::Legacy, "x-mac-cyrillic"},
    {"chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk", Decoder::Legacy, "GBK"},
    {"gb18030", Decoder::Legacy, "gb18030"},
    {"big5 big5-hkscs cn-big5 csbig5 x-x-big5", Decoder::Legacy, "Big5"},
    {"cseucpkdfmtjapanese euc-jp x-euc-jp", Decoder::Legacy, "EUC-JP"},
    {"csiso2022jp iso-2022-jp", Decoder::Legacy, "ISO-2022-JP"},
    {"csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis", Decoder::Legacy, "Shift_JIS"},
    {"cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949",
     Decoder::Legacy, "EUC-KR"},
    {"csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement", Decoder::Replacement},
    {"unicodefffe utf-16be", Decoder::Utf16Be},
    {"csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le", Decoder::Utf16Le},
    {"x-user-defined", Decoder::UserDefined},
};

const Encoding* encoding_of_label(std::string_view label) {
  const auto first = label.find_first_not_of(" \t\n\f\r");
  if (first == std::string_view::npos) return nullptr;
  label = label.substr(first, label.find_last_not_of(" \t\n\f\r") - first + 1);
  std::string lower(label);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const auto& encoding : kEncodings) {
    std::string_view labels = encoding.labels;
    while (!labels.empty()) {
      const auto space = labels.find(' ');
      if (labels.substr(0, space) == lower) return &encoding;
      labels.remove_prefix(space == std::string_view::npos ? labels.size() : space + 1);
    }
  }
  return nullptr;
}

std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out.push_back(ch);
    else detail::append_utf8(out, 0xF780 + b - 0x80);
  }
  return out;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int k = 0; k < length; ++k) {
    out.push_back(kHex[digest[k] >> 4]);
    out.push_back(kHex[digest[k] & 0xF]);
  }
  return out;
}

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail(base64_refusal(text));
  }
  out.resize(length);
  return out;
}

bool valid_utf8(std::string_view bytes, std::string* error) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int bad = 0;
    const int len = detail::utf8_step(p + i, n - i, &bad);
    if (len == 0) {
      if (error) {
        *error = bad == 0 ? "incomplete utf-8 byte sequence from index " + std::to_string(i)
                          : "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " +
                                std::to_string(i);
      }
      return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    out.append(bytes.data() + i, run - i);
    i = run;
    if (i == n) break;
    int bad = 0;
    const int len = detail::utf8_step(p + i, n - i, &bad);
    if (len == 0) {
      out += detail::kReplacement;
      i += bad == 0 ? n - i : static_cast<std::size_t>(bad);
    } else {
      out.append(bytes.data() + i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    }
  }
  return out;
}

std::string decode_text(std::string_view bytes, std::string_view charset_label, LegacyDecoder legacy) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  const Encoding* encoding = encoding_of_label(charset_label);
  switch (encoding ? encoding->decoder : Decoder::Utf8) {
    case Decoder::Utf16Le: return decode_utf16(bytes, true);
    case Decoder::Utf16Be: return decode_utf16(bytes, false);
    case Decoder::Replacement: return bytes.empty() ? std::string() : std::string(detail::kReplacement);
    case Decoder::UserDefined: return decode_user_defined(bytes);
    case Decoder::Legacy:
      if (auto text = legacy(bytes, encoding->name)) return std::move(*text);
      break;
    case Decoder::Utf8: break;
  }
  return utf8_lossy(bytes);
}

}  // namespace quillon::codec
