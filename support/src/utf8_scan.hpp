#pragma once
// UTF-8 sequence checks shared by the JSON reader and the text codecs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::detail {

// Checks the sequence that starts at p[0] (n bytes available, n >= 1).
// Returns its length (1..4) when valid. Otherwise returns 0 and sets *bad to
// the length of the invalid prefix (1..3), or to 0 when the input ends inside
// a sequence that was valid so far.
inline int utf8_step(const unsigned char* p, std::size_t n, int* bad) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  int width = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) width = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) width = 3;
  else if (b0 >= 0xF0 && b0 <= 0xF4) width = 4;
  if (width == 0) {
    *bad = 1;
    return 0;
  }
  auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (n < 2) {
    *bad = 0;
    return 0;
  }
  const unsigned char b1 = p[1];
  bool second_ok = false;
  switch (width) {
    case 2: second_ok = continuation(b1); break;
    case 3:
      second_ok = (b0 == 0xE0)   ? (b1 >= 0xA0 && b1 <= 0xBF)
                  : (b0 == 0xED) ? (b1 >= 0x80 && b1 <= 0x9F)
                                 : continuation(b1);
      break;
    default:
      second_ok = (b0 == 0xF0)   ? (b1 >= 0x90 && b1 <= 0xBF)
                  : (b0 == 0xF4) ? (b1 >= 0x80 && b1 <= 0x8F)
                                 : continuation(b1);
  }
  if (!second_ok) {
    *bad = 1;
    return 0;
  }
  for (int k = 2; k < width; ++k) {
    if (n <= static_cast<std::size_t>(k)) {
      *bad = 0;
      return 0;
    }
    if (!continuation(p[k])) {
      *bad = k;
      return 0;
    }
  }
  return width;
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

inline constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Decodes one valid sequence of `len` bytes (as returned by utf8_step).
inline std::uint32_t utf8_decode(const unsigned char* p, int len) {
  switch (len) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default: return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

}  // namespace quillon::detail
