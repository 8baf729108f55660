// The decoders of the Encoding Standard (https://encoding.spec.whatwg.org/),
// step by step as the standard writes them, so that the count of U+FFFD and
// the byte where decoding resumes are the standard's. The C library's
// converters differ in their tables, compose characters the standard leaves
// apart, and recover from errors elsewhere.
#include "quillon/support/text_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "encoding_tables.hpp"
#include "utf8_scan.hpp"

namespace quillon::codec {
namespace {

namespace tables = encoding_tables;

// Fed to step after the last input byte so each decoder can flush what it holds; real bytes are
// 0..255 and never equal it.
constexpr int kEnd = -1;  // the standard's end-of-queue

// One value per decoder procedure; every single-byte encoding shares one decoder, which reads that
// encoding's table.
enum class Kind : std::uint8_t {
  Utf8,
  SingleByte,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  UserDefined,
};

// Matches the table's canonical names; any name not listed, UTF-8 among them, gets the UTF-8
// decoder, and GBK shares the gb18030 decoder.
Kind kind_of(const tables::Encoding& encoding) {
  if (encoding.single_byte) return Kind::SingleByte;
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"GBK", Kind::Gb18030},
      {"gb18030", Kind::Gb18030},
      {"Big5", Kind::Big5},
      {"EUC-JP", Kind::EucJp},
      {"ISO-2022-JP", Kind::Iso2022Jp},
      {"Shift_JIS", Kind::ShiftJis},
      {"EUC-KR", Kind::EucKr},
      {"replacement", Kind::Replacement},
      {"UTF-16BE", Kind::Utf16Be},
      {"UTF-16LE", Kind::Utf16Le},
      {"x-user-defined", Kind::UserDefined},
  };
  for (const auto& [name, kind] : kKinds) {
    if (encoding.name == name) return kind;
  }
  return Kind::Utf8;
}

// Strips the listed ASCII whitespace, lowercases ASCII letters only, then binary-searches kLabels,
// which lower_bound needs sorted by label. "  UTF8\n" is looked up as "utf8". Empty,
// all-whitespace or unknown labels give nullptr.
const tables::Encoding* find_encoding(std::string_view label) {
  constexpr std::string_view kWhitespace = "\t\n\f\r ";
  const auto first = label.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return nullptr;
  // A non-whitespace character was found above, so find_last_not_of cannot return npos here.
  label = label.substr(first, label.find_last_not_of(kWhitespace) - first + 1);
  std::string lower(label);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  const auto found =
      std::lower_bound(tables::kLabels.begin(), tables::kLabels.end(), lower,
                       [](const tables::Label& entry, const std::string& key) { return entry.label < key; });
  if (found == tables::kLabels.end() || found->label != lower) return nullptr;
  return &tables::kEncodings[found->encoding];
}

// The name must be one that kEncodings holds, as every caller here passes; the find_if result is
// dereferenced without a check.
const tables::Encoding& encoding_named(std::string_view name) {
  return *std::find_if(tables::kEncodings.begin(), tables::kEncodings.end(),
                       [&](const tables::Encoding& e) { return e.name == name; });
}

// kEnd is negative, so it never counts as ASCII and is never restored as a trail byte.
bool is_ascii(int byte) { return byte >= 0 && byte < 0x80; }
bool in_range(int byte, int low, int high) { return byte >= low && byte <= high; }

// The index code point for a pointer; 0 where the index has none.
template <typename T>
std::uint32_t index_code_point(std::span<const T> index, std::size_t pointer) {
  // Pointers past the end of the table read as 0, the same as a hole inside it.
  return pointer < index.size() ? index[pointer] : 0;
}

// The index gb18030 ranges code point; 0 where there is none.
std::uint32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  // Pointers from 39420 to 188999 and above 1237575 map to nothing, and 7457 is answered directly
  // instead of through the ranges.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  // upper_bound finds the first range starting after the pointer; the range before it holds the
  // pointer, and the code point grows linearly from that range's start.
  const auto next = std::upper_bound(tables::kGb18030Ranges.begin(), tables::kGb18030Ranges.end(), pointer,
                                     [](std::uint32_t p, const tables::Range& range) { return p < range.pointer; });
  const auto& range = *(next - 1);  // the first range starts at pointer 0
  return range.code_point + pointer - range.pointer;
}

// States of the ISO-2022-JP decoder; output_state keeps the last state an escape selected, which a
// failed escape goes back to.
enum class Iso2022JpState : std::uint8_t { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };

}  // namespace

// Gives the canonical encoding name for a label, or nullopt when the label is unknown.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const tables::Encoding* encoding = find_encoding(label);
  if (!encoding) return std::nullopt;
  return encoding->name;
}

// Holds all decoder state between calls, so a multi-byte sequence split across decode calls is
// finished on a later call. out points at the caller's string only during decode and finish.
struct TextDecoder::Impl {
  Kind kind = Kind::Utf8;
  const std::uint16_t* single_byte = nullptr;
  bool sniffing = true;  // a byte-order mark may still come
  std::string sniffed;   // the bytes held meanwhile
  std::string restored;  // bytes put back in front of the input
  std::string* out = nullptr;

  // The decoders' state, named as the standard names it.
  std::uint32_t utf8_code_point = 0;
  // The bounds for the next continuation byte narrow after E0, ED, F0 and F4 leads and go back to
  // 80..BF after each accepted byte.
  int utf8_bytes_seen = 0, utf8_bytes_needed = 0, utf8_lower = 0x80, utf8_upper = 0xBF;
  int lead = 0;               // Big5, EUC-JP, Shift_JIS, EUC-KR, ISO-2022-JP lead; gb18030 first
  int second = 0, third = 0;  // gb18030 second and third
  bool flag = false;          // EUC-JP jis0212; ISO-2022-JP output; replacement error returned
  Iso2022JpState state = Iso2022JpState::Ascii, output_state = Iso2022JpState::Ascii;
  int utf16_lead_byte = -1;                // -1: none
  std::uint32_t utf16_lead_surrogate = 0;  // 0: none

  // Called at construction and again when a byte-order mark overrides the label; single_byte is
  // null for multi-byte encodings and only single reads it.
  void set_encoding(const tables::Encoding& encoding) {
    kind = kind_of(encoding);
    single_byte = encoding.single_byte;
  }

  // out must be set before any step runs, which decode and finish do.
  void emit(std::uint32_t code_point) { detail::append_utf8(*out, code_point); }
  void error() { *out += detail::kReplacement; }
  // Inserts at the front, so restore({a, b}) makes the next two steps read a then b, ahead of
  // bytes restored earlier.
  void restore(std::initializer_list<int> bytes) {
    std::string front;
    for (const int b : bytes) front.push_back(static_cast<char>(b));
    restored.insert(0, front);
  }

  // The end of the input for the decoders with a lead byte: an error when a
  // lead is still held, else finished.
  bool end_after_lead() {
    // No lead held means nothing is pending, so the decoder reports finished.
    if (lead == 0) return false;
    lead = 0;
    error();
    return true;
  }

  // A lead and its trail byte gave `code_point` (0: none). Without one it is
  // an error, after which a trail byte in ASCII is read again.
  bool lead_and_trail(std::uint32_t code_point, int trail) {
    // A code point of 0 stands for an index hole or a trail byte outside the allowed ranges.
    if (code_point) {
      emit(code_point);
    } else {
      // Only an ASCII trail is read again; a non-ASCII trail is swallowed with its lead into one
      // U+FFFD.
      if (is_ascii(trail)) restore({trail});
      error();
    }
    return true;
  }

  // Runs the decoder over the bytes, then over the end of the input when
  // `end`; restored bytes come before the rest.
  void run(std::string_view bytes, bool end) {
    // Restored bytes go before fresh ones so bytes read again stay in order. Without end, the loop
    // stops when the input runs out; with end, kEnd is fed repeatedly until the decoder reports
    // finished. In ISO-2022-JP, for example, the trail byte state turns kEnd into an error, and
    // the next kEnd then finishes in the lead byte state.
    std::size_t next = 0;
    for (;;) {
      int byte;
      if (!restored.empty()) {
        byte = static_cast<unsigned char>(restored.front());
        restored.erase(0, 1);
      } else if (next < bytes.size()) {
        byte = static_cast<unsigned char>(bytes[next++]);
      } else if (end) {
        byte = kEnd;
      } else {
        return;
      }
      // A false return also stops decoding of the rest of this call's bytes; only the replacement
      // decoder does this before the input ends.
      if (!step(byte)) return;
    }
  }

  // One step of the encoding's decoder; false when it returns finished.
  bool step(int byte) {
    switch (kind) {
      case Kind::Utf8: return utf8(byte);
      case Kind::SingleByte: return single(byte);
      case Kind::Gb18030: return gb18030(byte);
      case Kind::Big5: return big5(byte);
      case Kind::EucJp: return euc_jp(byte);
      case Kind::Iso2022Jp: return iso_2022_jp(byte);
      case Kind::ShiftJis: return shift_jis(byte);
      case Kind::EucKr: return euc_kr(byte);
      case Kind::Replacement: return replacement(byte);
      case Kind::Utf16Be: return utf16(byte, true);
      case Kind::Utf16Le: return utf16(byte, false);
      case Kind::UserDefined: return user_defined(byte);
    }
    return false;
  }

  // A byte outside the expected continuation range yields U+FFFD and is read again as a new start:
  // E2 41 gives U+FFFD then 'A'. E0 80 gives two U+FFFD, since 80 is below E0's lower bound and
  // cannot start a sequence.
  bool utf8(int byte) {
    if (byte == kEnd) {
      // An unfinished sequence at the end gives a single U+FFFD however many of its bytes came;
      // returning true makes run feed kEnd again, which then finishes.
      if (utf8_bytes_needed == 0) return false;
      utf8_bytes_needed = 0;
      error();
      return true;
    }
    if (utf8_bytes_needed == 0) {
      if (byte < 0x80) {
        emit(static_cast<std::uint32_t>(byte));
      } else if (in_range(byte, 0xC2, 0xDF)) {
        utf8_bytes_needed = 1;
        utf8_code_point = static_cast<std::uint32_t>(byte & 0x1F);
      } else if (in_range(byte, 0xE0, 0xEF)) {
        if (byte == 0xE0) utf8_lower = 0xA0;
        if (byte == 0xED) utf8_upper = 0x9F;
        utf8_bytes_needed = 2;
        utf8_code_point = static_cast<std::uint32_t>(byte & 0xF);
      } else if (in_range(byte, 0xF0, 0xF4)) {
        if (byte == 0xF0) utf8_lower = 0x90;
        if (byte == 0xF4) utf8_upper = 0x8F;
        utf8_bytes_needed = 3;
        utf8_code_point = static_cast<std::uint32_t>(byte & 0x7);
      } else {
        // Bytes 80..C1 and F5..FF never start a sequence.
        error();
      }
      return true;
    }
    if (!in_range(byte, utf8_lower, utf8_upper)) {
      utf8_code_point = 0;
      utf8_bytes_needed = utf8_bytes_seen = 0;
      utf8_lower = 0x80;
      utf8_upper = 0xBF;
      restore({byte});
      error();
      return true;
    }
    utf8_lower = 0x80;
    utf8_upper = 0xBF;
    // E2 82 AC: E2 keeps 2, then (2 << 6) | 02 gives 0x82, and (0x82 << 6) | 0x2C gives 0x20AC.
    utf8_code_point = (utf8_code_point << 6) | static_cast<std::uint32_t>(byte & 0x3F);
    if (++utf8_bytes_seen != utf8_bytes_needed) return true;
    emit(utf8_code_point);
    utf8_code_point = 0;
    utf8_bytes_needed = utf8_bytes_seen = 0;
    return true;
  }

  // The table holds 128 entries indexed by byte minus 0x80, and 0 marks a byte with no mapping.
  bool single(int byte) {
    if (byte == kEnd) return false;
    if (byte < 0x80) {
      emit(static_cast<std::uint32_t>(byte));
    } else if (const std::uint32_t code_point = single_byte[byte - 0x80]) {
      emit(code_point);
    } else {
      error();
    }
    return true;
  }

  // Also the decoder of GBK.
  bool gb18030(int byte) {
    // Any of first, second or third still held at the end gives one U+FFFD.
    if (byte == kEnd) {
      if (lead == 0 && second == 0 && third == 0) return false;
      lead = second = third = 0;
      error();
      return true;
    }
    // Four-byte form: first 81..FE, second 30..39, third 81..FE, fourth 30..39. A bad fourth byte
    // sends second, third and the byte back to be read again, and the first is lost into one
    // U+FFFD.
    if (third != 0) {
      if (!in_range(byte, 0x30, 0x39)) {
        restore({second, third, byte});
        lead = second = third = 0;
        error();
        return true;
      }
      // 81 30 81 30 gives pointer 0, 81 30 81 31 gives 1, and 82 30 81 30 gives 12600.
      const auto pointer = static_cast<std::uint32_t>((lead - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                                                      (third - 0x81) * 10 + byte - 0x30);
      lead = second = third = 0;
      const std::uint32_t code_point = gb18030_ranges_code_point(pointer);
      code_point ? emit(code_point) : error();
      return true;
    }
    if (second != 0) {
      if (in_range(byte, 0x81, 0xFE)) {
        third = byte;
        return true;
      }
      // A third byte outside 81..FE sends the second byte and it back to be read again.
      restore({second, byte});
      lead = second = 0;
      error();
      return true;
    }
    if (lead != 0) {
      // A digit after the first byte starts the four-byte form instead of a two-byte one.
      if (in_range(byte, 0x30, 0x39)) {
        second = byte;
        return true;
      }
      const int first = lead;
      lead = 0;
      // The offset skips 7F: trails 40..7E give 0..62 and 80..FE give 63..189, so each first byte
      // covers 190 pointers; 81 40 gives 0 and 81 80 gives 63.
      const int offset = byte < 0x7F ? 0x40 : 0x41;
      std::uint32_t code_point = 0;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE)) {
        code_point =
            index_code_point(tables::kGb18030, static_cast<std::size_t>((first - 0x81) * 190 + (byte - offset)));
      }
      return lead_and_trail(code_point, byte);
    }
    // 80 alone decodes to the euro sign U+20AC, FF is always an error, and 81..FE become the first
    // byte.
    if (is_ascii(byte)) emit(static_cast<std::uint32_t>(byte));
    else if (byte == 0x80) emit(0x20AC);
    else if (byte == 0xFF) error();
    else lead = byte;
    return true;
  }

  bool big5(int byte) {
    if (byte == kEnd) return end_after_lead();
    if (lead != 0) {
      const int first = lead;
      lead = 0;
      const int offset = byte < 0x7F ? 0x40 : 0x62;
      if (!in_range(byte, 0x40, 0x7E) && !in_range(byte, 0xA1, 0xFE)) return lead_and_trail(0, byte);
      // Trails 40..7E give 0..62 and A1..FE give 63..156, 157 pointers per lead: 81 40 gives 0,
      // and A1 40 gives 32 * 157 = 5024.
      const auto pointer = static_cast<std::size_t>((first - 0x81) * 157 + (byte - offset));
      // The four pointers that stand for two code points each.
      switch (pointer) {
        // The first code point is emitted here and lead_and_trail emits the combining mark after
        // it.
        case 1133: emit(0x00CA); return lead_and_trail(0x0304, byte);
        case 1135: emit(0x00CA); return lead_and_trail(0x030C, byte);
        case 1164: emit(0x00EA); return lead_and_trail(0x0304, byte);
        case 1166: emit(0x00EA); return lead_and_trail(0x030C, byte);
        default: return lead_and_trail(index_code_point(tables::kBig5, pointer), byte);
      }
    }
    if (is_ascii(byte)) emit(static_cast<std::uint32_t>(byte));
    else if (in_range(byte, 0x81, 0xFE)) lead = byte;
    else error();
    return true;
  }

  bool euc_jp(int byte) {
    if (byte == kEnd) return end_after_lead();
    // A lead of 8E followed by A1..DF gives halfwidth katakana U+FF61..U+FF9F.
    if (lead == 0x8E && in_range(byte, 0xA1, 0xDF)) {
      lead = 0;
      emit(static_cast<std::uint32_t>(0xFF61 - 0xA1 + byte));
      return true;
    }
    // After 8F, a byte in A1..FE becomes the new lead with the flag set, so the following byte is
    // looked up in the JIS X 0212 index.
    if (lead == 0x8F && in_range(byte, 0xA1, 0xFE)) {
      flag = true;  // jis0212
      lead = byte;
      return true;
    }
    if (lead != 0) {
      const int first = lead;
      lead = 0;
      std::uint32_t code_point = 0;
      if (in_range(first, 0xA1, 0xFE) && in_range(byte, 0xA1, 0xFE)) {
        // B0 A1 gives pointer 16 * 94 = 1504.
        const auto pointer = static_cast<std::size_t>((first - 0xA1) * 94 + byte - 0xA1);
        code_point = flag ? index_code_point(tables::kJis0212, pointer) : index_code_point(tables::kJis0208, pointer);
      }
      // Cleared after every pair, so only a pair that follows 8F uses JIS X 0212.
      flag = false;
      return lead_and_trail(code_point, byte);
    }
    if (is_ascii(byte)) emit(static_cast<std::uint32_t>(byte));
    else if (byte == 0x8E || byte == 0x8F || in_range(byte, 0xA1, 0xFE)) lead = byte;
    else error();
    return true;
  }

  // Escape sequences switch between states. The output flag is set by a recognised escape and
  // cleared by any text or failure, so two escapes in a row give U+FFFD: ESC ( B ESC ( J 'a' emits
  // U+FFFD before 'a'.
  bool iso_2022_jp(int byte) {
    using State = Iso2022JpState;
    // Any text clears the output flag, which tells two escapes in a row apart.
    auto text = [&](std::uint32_t code_point) {
      flag = false;
      emit(code_point);
      return true;
    };
    auto fail = [&] {
      flag = false;
      error();
      return true;
    };
    switch (state) {
      case State::Ascii:
      case State::Roman:
      case State::Katakana:
      case State::LeadByte:
        // ESC starts an escape from every text state, and kEnd in these states finishes without
        // error.
        if (byte == 0x1B) {
          state = State::EscapeStart;
          return true;
        }
        if (byte == kEnd) return false;
        // The shift bytes 0E and 0F are errors even in the ASCII state.
        if (state == State::Ascii && byte < 0x80 && byte != 0x0E && byte != 0x0F) {
          return text(static_cast<std::uint32_t>(byte));
        }
        if (state == State::Roman && byte < 0x80 && byte != 0x0E && byte != 0x0F) {
          // Roman differs from ASCII in two places: 5C becomes U+00A5 and 7E becomes U+203E.
          return text(byte == 0x5C ? 0x00A5 : byte == 0x7E ? 0x203E : static_cast<std::uint32_t>(byte));
        }
        // Katakana bytes 21..5F map to U+FF61..U+FF9F.
        if (state == State::Katakana && in_range(byte, 0x21, 0x5F)) {
          return text(static_cast<std::uint32_t>(0xFF61 - 0x21 + byte));
        }
        if (state == State::LeadByte && in_range(byte, 0x21, 0x7E)) {
          flag = false;
          lead = byte;
          state = State::TrailByte;
          return true;
        }
        return fail();
      case State::TrailByte:
        if (byte == 0x1B) {
          state = State::EscapeStart;
          error();
          return true;
        }
        // Back to the lead byte state whatever the trail is, so the next byte starts a new pair.
        state = State::LeadByte;
        if (in_range(byte, 0x21, 0x7E)) {
          const auto pointer = static_cast<std::size_t>((lead - 0x21) * 94 + byte - 0x21);
          const std::uint32_t code_point = index_code_point(tables::kJis0208, pointer);
          code_point ? emit(code_point) : error();
          return true;
        }
        error();  // at the end of the input, the end comes again in the lead byte state
        return true;
      case State::EscapeStart:
        // 24 and 28 are the only bytes that may follow ESC.
        if (byte == 0x24 || byte == 0x28) {
          lead = byte;
          state = State::Escape;
          return true;
        }
        // A failed escape puts the byte back to be read in the previous state, and the ESC itself
        // becomes U+FFFD.
        if (byte != kEnd) restore({byte});
        state = output_state;
        return fail();
      case State::Escape: {
        const int first = lead;
        lead = 0;
        std::optional<State> next;
        if (first == 0x28 && byte == 0x42) next = State::Ascii;
        else if (first == 0x28 && byte == 0x4A) next = State::Roman;
        else if (first == 0x28 && byte == 0x49) next = State::Katakana;
        else if (first == 0x24 && (byte == 0x40 || byte == 0x42)) next = State::LeadByte;
        if (next) {
          state = output_state = *next;
          const bool output = flag;
          flag = true;
          if (output) error();
          return true;
        }
        // An unknown escape puts its second byte, and the third unless the input ended, back to be
        // read again; the ESC becomes U+FFFD.
        if (byte == kEnd) restore({first});
        else restore({first, byte});
        state = output_state;
        return fail();
      }
    }
    return false;
  }

  bool shift_jis(int byte) {
    if (byte == kEnd) return end_after_lead();
    if (lead != 0) {
      const int first = lead;
      lead = 0;
      const int offset = byte < 0x7F ? 0x40 : 0x41;
      // Leads 81..9F and E0..FC are made into one run of rows: 81 gives row 0, 9F row 30 and E0
      // row 31, with 188 pointers per row; E0 40 gives 31 * 188 = 5828.
      const int lead_offset = first < 0xA0 ? 0x81 : 0xC1;
      if (!in_range(byte, 0x40, 0x7E) && !in_range(byte, 0x80, 0xFC)) return lead_and_trail(0, byte);
      const auto pointer = static_cast<std::size_t>((first - lead_offset) * 188 + byte - offset);
      // Pointers 8836..10715 map straight to private-use code points, from U+E000 up to U+E757.
      if (pointer >= 8836 && pointer <= 10715) {
        return lead_and_trail(static_cast<std::uint32_t>(0xE000 - 8836 + pointer), byte);
      }
      return lead_and_trail(index_code_point(tables::kJis0208, pointer), byte);
    }
    // 80 passes through as U+0080, and A1..DF are halfwidth katakana U+FF61..U+FF9F.
    if (is_ascii(byte) || byte == 0x80) emit(static_cast<std::uint32_t>(byte));
    else if (in_range(byte, 0xA1, 0xDF)) emit(static_cast<std::uint32_t>(0xFF61 - 0xA1 + byte));
    else if (in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC)) lead = byte;
    else error();
    return true;
  }

  bool euc_kr(int byte) {
    if (byte == kEnd) return end_after_lead();
    if (lead != 0) {
      const int first = lead;
      lead = 0;
      // Trails 41..FE give 190 pointers per lead: 81 41 gives pointer 0.
      if (!in_range(byte, 0x41, 0xFE)) return lead_and_trail(0, byte);
      const auto pointer = static_cast<std::size_t>((first - 0x81) * 190 + (byte - 0x41));
      return lead_and_trail(index_code_point(tables::kEucKr, pointer), byte);
    }
    if (is_ascii(byte)) emit(static_cast<std::uint32_t>(byte));
    else if (in_range(byte, 0x81, 0xFE)) lead = byte;
    else error();
    return true;
  }

  bool replacement(int byte) {
    // The first call emits one U+FFFD and reports finished, and the flag keeps later calls silent
    // across decode calls; empty input gives no output, since kEnd finishes before any error.
    if (byte == kEnd || flag) return false;
    flag = true;  // one U+FFFD for all the input
    error();
    return false;
  }

  bool utf16(int byte, bool big_endian) {
    if (byte == kEnd) {
      // An odd last byte or an unpaired lead surrogate at the end gives one U+FFFD.
      if (utf16_lead_byte < 0 && utf16_lead_surrogate == 0) return false;
      utf16_lead_byte = -1;
      utf16_lead_surrogate = 0;
      error();
      return true;
    }
    if (utf16_lead_byte < 0) {
      utf16_lead_byte = byte;
      return true;
    }
    const auto code_unit =
        static_cast<std::uint32_t>(big_endian ? (utf16_lead_byte << 8) + byte : (byte << 8) + utf16_lead_byte);
    utf16_lead_byte = -1;
    if (utf16_lead_surrogate != 0) {
      const std::uint32_t lead_surrogate = utf16_lead_surrogate;
      utf16_lead_surrogate = 0;
      if (code_unit >= 0xDC00 && code_unit <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        emit(0x10000 + ((lead_surrogate - 0xD800) << 10) + (code_unit - 0xDC00));
        return true;
      }
      const int high = static_cast<int>(code_unit >> 8), low = static_cast<int>(code_unit & 0xFF);
      // A lead surrogate followed by a non-trail unit gives U+FFFD, and the unit's two bytes go
      // back in their input order to be read again.
      big_endian ? restore({high, low}) : restore({low, high});
      error();
      return true;
    }
    if (code_unit >= 0xD800 && code_unit <= 0xDBFF) utf16_lead_surrogate = code_unit;
    else if (code_unit >= 0xDC00 && code_unit <= 0xDFFF) error();
    else emit(code_unit);
    return true;
  }

  bool user_defined(int byte) {
    if (byte == kEnd) return false;
    // Bytes 80..FF map to the private-use range U+F780..U+F7FF.
    emit(static_cast<std::uint32_t>(byte < 0x80 ? byte : 0xF780 + byte - 0x80));
    return true;
  }

  // BOM sniffing: the first three bytes, or fewer at the end, may name the
  // encoding instead of the label.
  void feed(std::string_view bytes, bool end) {
    // Once sniffing is over every call goes straight to the decoder.
    if (!sniffing) return run(bytes, end);
    sniffed.append(bytes);
    // Bytes are held across decode calls until three have come or the input ends, so
    // decode("\xEF") alone emits nothing yet.
    if (sniffed.size() < 3 && !end) return;
    sniffing = false;
    std::string_view held = sniffed;
    // A byte-order mark is removed and overrides the label: FF FE under a UTF-8 label still
    // decodes as UTF-16LE. Without one, the label's encoding decodes all held bytes.
    if (held.starts_with("\xEF\xBB\xBF")) {
      set_encoding(encoding_named("UTF-8"));
      held.remove_prefix(3);
    } else if (held.starts_with("\xFE\xFF")) {
      set_encoding(encoding_named("UTF-16BE"));
      held.remove_prefix(2);
    } else if (held.starts_with("\xFF\xFE")) {
      set_encoding(encoding_named("UTF-16LE"));
      held.remove_prefix(2);
    }
    run(held, end);
    // Frees the held bytes; sniffing never resumes for this decoder.
    sniffed = std::string();
  }
};

// An empty or unknown label falls back to UTF-8 instead of failing.
TextDecoder::TextDecoder(std::string_view label) : impl_(std::make_unique<Impl>()) {
  const tables::Encoding* encoding = find_encoding(label);
  impl_->set_encoding(encoding ? *encoding : encoding_named("UTF-8"));
}
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;
TextDecoder::~TextDecoder() = default;

// Appends to out; state carries over between calls, so the input may be split at any byte, and
// finish must follow the last decode to flush what is held.
void TextDecoder::decode(std::string_view bytes, std::string& out) {
  impl_->out = &out;
  impl_->feed(bytes, false);
}

// Feeds the end of the input, which ends sniffing on short input and turns any unfinished sequence
// into U+FFFD.
void TextDecoder::finish(std::string& out) {
  impl_->out = &out;
  impl_->feed({}, true);
}

std::string decode_text(std::string_view bytes, std::string_view charset_label) {
  std::string out;
  // Reserving the input size is only a starting capacity; the output grows past it when characters
  // take more bytes than their input.
  out.reserve(bytes.size());
  TextDecoder decoder(charset_label);
  decoder.decode(bytes, out);
  decoder.finish(out);
  return out;
}

}  // namespace quillon::codec
