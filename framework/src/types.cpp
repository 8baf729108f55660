/*
 * Turns framework values into text and checks them: debug and error strings, resize-edge names,
 * event-name validation and asset lookup. An event name is read one UTF-8 code point at a time.
 * Its ASCII characters are limited to letters, digits and `- / : _`. Any other code point passes
 * only when the wide ctype facet of a UTF-8 locale calls it alphanumeric. Asset lookup tries the
 * exact path first, then the path with ".html" added, then "index.html".
 */
#include "quillon/framework/types.hpp"

#include <locale>

#include "quillon/framework/config.hpp"
#include "quillon/framework/plugin.hpp"

namespace quillon::framework {

std::string debug_text(const PageLoadPayload& payload) {
  return "PageLoadPayload { url: " + json::debug_string(payload.url) + " }";
}

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string_view edge_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::Top: return "top";
    case ResizeEdge::Bottom: return "bottom";
    case ResizeEdge::Left: return "left";
    case ResizeEdge::Right: return "right";
    case ResizeEdge::TopLeft: return "top-left";
    case ResizeEdge::TopRight: return "top-right";
    case ResizeEdge::BottomLeft: return "bottom-left";
    case ResizeEdge::BottomRight: return "bottom-right";
  }
  // Reached only for a value outside the listed enumerators, which gets an empty name.
  return "";
}

namespace {

// Decodes one UTF-8 sequence at `i`; 0xFFFFFFFF when malformed.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  constexpr char32_t kBad = 0xFFFFFFFF;
  // Consumes the lead byte. A byte below 0x80 is a whole ASCII character.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  // The lead byte's high bits give the number of continuation bytes: 110xxxxx has 1, 1110xxxx has
  // 2 and 11110xxx has 3. A stray continuation byte or a byte from 0xF8 up is malformed.
  if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; }
  else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; }
  else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; }
  else return kBad;
  for (int k = 0; k < extra; ++k) {
    // A sequence cut short by the end of the text is malformed.
    if (i >= text.size()) return kBad;
    const auto byte = static_cast<unsigned char>(text[i++]);
    if ((byte & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (byte & 0x3F);
  }
  // Refuses overlong forms, values past U+10FFFF and surrogate halves. For example, "é" is C3 A9:
  // cp starts as 0x03, and (0x03 << 6) | 0x29 gives 0xE9, which is at least 0x80, so it is
  // accepted. C0 80 decodes to 0, below 0x80, so it is refused.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  return cp;
}

// Unicode letters and digits, independent of the process locale.
bool is_unicode_alnum(char32_t cp) {
  // The facet is found once, on the first call. When no "C.UTF-8" locale exists, the locale
  // constructor throws and the facet stays null, so every non-ASCII code point is refused.
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale utf8("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(utf8);
    } catch (const std::runtime_error&) {
      return nullptr;  // no UTF-8 locale: ASCII names only
    }
  }();
  return facet != nullptr && facet->is(std::ctype_base::alnum, static_cast<wchar_t>(cp));
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // next_code_point moves `i` past the whole sequence. "a:é" takes three steps: 'a', ':', then the
  // two bytes of é.
  for (std::size_t i = 0; i < name.size();) {
    const char32_t cp = next_code_point(name, i);
    if (cp < 0x80) {
      const char c = static_cast<char>(cp);
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '/' || c == ':' || c == '_';
      if (!ok) return false;
    } else if (cp == 0xFFFFFFFF || !is_unicode_alnum(cp)) {
      return false;
    }
  }
  return true;
}

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  const auto find = [&](std::string_view wanted) -> const Asset* {
    for (const auto& asset : assets) {
      if (asset.path == wanted) return &asset;
    }
    return nullptr;
  };
  if (const Asset* asset = find(path)) return asset;
  // "about" is looked up as "about", then as "about.html", then falls back to "index.html". The
  // result is null only when even that fallback is missing.
  if (const Asset* asset = find(std::string(path) + ".html")) return asset;
  return find("index.html");
}

}  // namespace quillon::framework
