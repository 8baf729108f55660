/*
 * Builds JSON object text: key puts a comma before every key but the first after open, and string
 * keeps the first invalid UTF-8 found, which finish returns instead of the text.
 */
#include "quillon/support/record.hpp"

#include "quillon/support/codec.hpp"

namespace quillon::json {

void TextWriter::open() {
  out_ += '{';
  first_ = true;
}

void TextWriter::close() {
  out_ += '}';
  first_ = false;
}

void TextWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  string(name);
  out_ += ':';
}

void TextWriter::string(std::string_view text) {
  std::string why;
  if (error_.empty() && !codec::valid_utf8(text, &why)) error_ = "text is not valid UTF-8: " + why;
  out_ += quote(text);
}

Result<std::string> TextWriter::finish() && {
  if (!error_.empty()) return fail(std::move(error_));
  return std::move(out_);
}

}  // namespace quillon::json
