// Compiles a configured pattern once with PCRE2 in UTF mode with Unicode properties, and keeps the
// compiled code in a shared pointer, so copies of a Pattern share it and free it with the last
// copy. Each search makes its own match data, so one pattern can be searched from several threads
// at once.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pattern.hpp"

#include <pcre2.h>

namespace quillon::framework::detail {

Result<Pattern> Pattern::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    // The message is copied out of a fixed buffer of 256 code units, and the offset into the
    // pattern is added to it.
    return fail(std::string(reinterpret_cast<const char*>(message)) + " at offset " + std::to_string(offset));
  }
  return Pattern(std::shared_ptr<pcre2_code>(code, pcre2_code_free));
}

bool Pattern::search(std::string_view subject) const {
  // Match data per call: one compiled pattern serves every thread.
  const std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
  // If the match data cannot be allocated, the subject counts as not matching.
  if (!data) return false;
  return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data.get(),
                     nullptr) >= 0;
}

}  // namespace quillon::framework::detail
