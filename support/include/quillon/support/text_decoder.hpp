#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::codec {

// The Encoding Standard's name of the encoding that a label names ("Shift_JIS"
// for " SJIS "): ASCII whitespace around the label is ignored, ASCII letters
// match in either case. None when the label names no encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The Encoding Standard's decode, fed the bytes in chunks as they arrive: a
// UTF-8, UTF-16LE or UTF-16BE byte-order mark decides the encoding and is
// dropped; malformed bytes become U+FFFD. A sequence may be split between
// chunks: its bytes are held until the next chunk or the end.
class TextDecoder {
 public:
  // The encoding that `label` names; UTF-8 when it names none.
  explicit TextDecoder(std::string_view label);
  TextDecoder(TextDecoder&&) noexcept;
  TextDecoder& operator=(TextDecoder&&) noexcept;
  ~TextDecoder();

  // Appends the text of the next bytes to `out`.
  void decode(std::string_view bytes, std::string& out);
  // Ends the input: appends what is still held (U+FFFD for a sequence left
  // unfinished). The decoder takes no bytes afterwards.
  void finish(std::string& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes a whole body as TextDecoder does, fed the bytes at once.
std::string decode_text(std::string_view bytes, std::string_view charset_label);

}  // namespace quillon::codec
