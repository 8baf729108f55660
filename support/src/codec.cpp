#include "quillon/support/codec.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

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

// windows-1252 bytes 0x80..0x9F; the five undefined ones map to the C1 controls.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out.push_back(ch);
    else if (b < 0xA0) detail::append_utf8(out, kWindows1252High[b - 0x80]);
    else detail::append_utf8(out, b);
  }
  return out;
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

std::string decode_gb18030(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
  std::string out;
  std::array<char, 4096> buf;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buf.data();
    std::size_t dst_left = buf.size();
    const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    out += detail::kReplacement;
    if (errno == EINVAL) break;  // cut short at the end
    ++in;                        // EILSEQ: skip the offending byte
    --in_left;
  }
  iconv_close(cd);
  return out;
}

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252, Gb18030 };

Encoding encoding_of_label(std::string_view label) {
  const auto first = label.find_first_not_of(" \t\n\f\r");
  if (first == std::string_view::npos) return Encoding::Utf8;
  label = label.substr(first, label.find_last_not_of(" \t\n\f\r") - first + 1);
  std::string lower(label);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  static constexpr std::pair<std::string_view, Encoding> kLabels[] = {
      {"utf-8", Encoding::Utf8},
      {"utf8", Encoding::Utf8},
      {"unicode-1-1-utf-8", Encoding::Utf8},
      {"unicode11utf8", Encoding::Utf8},
      {"unicode20utf8", Encoding::Utf8},
      {"x-unicode20utf8", Encoding::Utf8},
      {"utf-16le", Encoding::Utf16Le},
      {"utf-16", Encoding::Utf16Le},
      {"ucs-2", Encoding::Utf16Le},
      {"unicode", Encoding::Utf16Le},
      {"csunicode", Encoding::Utf16Le},
      {"iso-10646-ucs-2", Encoding::Utf16Le},
      {"unicodefeff", Encoding::Utf16Le},
      {"utf-16be", Encoding::Utf16Be},
      {"unicodefffe", Encoding::Utf16Be},
      {"windows-1252", Encoding::Windows1252},
      {"iso-8859-1", Encoding::Windows1252},
      {"iso8859-1", Encoding::Windows1252},
      {"iso88591", Encoding::Windows1252},
      {"iso_8859-1", Encoding::Windows1252},
      {"iso_8859-1:1987", Encoding::Windows1252},
      {"iso-ir-100", Encoding::Windows1252},
      {"latin1", Encoding::Windows1252},
      {"l1", Encoding::Windows1252},
      {"ascii", Encoding::Windows1252},
      {"us-ascii", Encoding::Windows1252},
      {"ansi_x3.4-1968", Encoding::Windows1252},
      {"cp1252", Encoding::Windows1252},
      {"cp819", Encoding::Windows1252},
      {"ibm819", Encoding::Windows1252},
      {"csisolatin1", Encoding::Windows1252},
      {"x-cp1252", Encoding::Windows1252},
      {"gbk", Encoding::Gb18030},
      {"x-gbk", Encoding::Gb18030},
      {"gb2312", Encoding::Gb18030},
      {"gb_2312", Encoding::Gb18030},
      {"gb_2312-80", Encoding::Gb18030},
      {"csgb2312", Encoding::Gb18030},
      {"csiso58gb231280", Encoding::Gb18030},
      {"iso-ir-58", Encoding::Gb18030},
      {"chinese", Encoding::Gb18030},
      {"gb18030", Encoding::Gb18030},
  };
  for (const auto& [name, encoding] : kLabels) {
    if (name == lower) return encoding;
  }
  return Encoding::Utf8;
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

std::string decode_text(std::string_view bytes, std::string_view charset_label) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  switch (encoding_of_label(charset_label)) {
    case Encoding::Utf16Le: return decode_utf16(bytes, true);
    case Encoding::Utf16Be: return decode_utf16(bytes, false);
    case Encoding::Windows1252: return decode_windows_1252(bytes);
    case Encoding::Gb18030: return decode_gb18030(bytes);
    case Encoding::Utf8: break;
  }
  return utf8_lossy(bytes);
}

}  // namespace quillon::codec
