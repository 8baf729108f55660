#pragma once
// The Encoding Standard's label table and indexes, generated at build time
// from its data in support/encoding/ (generate_tables.py).
#include <cstdint>
#include <span>
#include <string_view>

namespace quillon::encoding_tables {

struct Encoding {
  std::string_view name;             // the standard's name: "UTF-8", "Shift_JIS"
  const std::uint16_t* single_byte;  // code points of bytes 0x80..0xFF (0: none), or null
};

struct Label {
  std::string_view label;  // lower case
  std::uint8_t encoding;   // position in kEncodings
};

// A gb18030 four-byte pointer from which code points run on consecutively.
struct Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};

extern const std::span<const Encoding> kEncodings;  // in the standard's order
extern const std::span<const Label> kLabels;        // sorted by label

// Code points by pointer; 0 where the index has none.
extern const std::span<const std::uint16_t> kJis0208;
extern const std::span<const std::uint16_t> kJis0212;
extern const std::span<const std::uint16_t> kEucKr;
extern const std::span<const std::uint16_t> kGb18030;
extern const std::span<const std::uint32_t> kBig5;
extern const std::span<const Range> kGb18030Ranges;  // sorted by pointer

}  // namespace quillon::encoding_tables
