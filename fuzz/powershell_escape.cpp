// A text escaped for the inside of a double-quoted PowerShell string must stay
// one literal string: read back by PowerShell's rules for expandable strings
// it must end only at the closing quote, expand nothing and equal the text.
#include <optional>

#include "common.hpp"
#include "plugins/app_manager/local_apps.hpp"

namespace {

// The double quotes of PowerShell: '"' and U+201C, U+201D, U+201E (UTF-8).
std::size_t quote_length(std::string_view s, std::size_t i) {
  if (s[i] == '"') return 1;
  if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() &&
      (s[i + 2] == '\x9C' || s[i + 2] == '\x9D' || s[i + 2] == '\x9E')) {
    return 3;
  }
  return 0;
}

// The value of the expandable string that starts at s[0]; none when it ends
// early, expands a variable or a sub-expression, or an escape changes a
// character (`n, `t, ...: only escaped characters that stand for themselves
// are expected).
std::optional<std::string> read_expandable_string(std::string_view s) {
  if (s.empty() || quote_length(s, 0) != 1) return std::nullopt;
  std::string value;
  std::size_t i = 1;
  while (i < s.size()) {
    if (s[i] == '`') {
      if (i + 1 >= s.size()) return std::nullopt;
      const std::size_t quote = quote_length(s, i + 1);
      const char next = s[i + 1];
      if (quote == 0 && next != '`' && next != '$') return std::nullopt;
      const std::size_t n = quote == 0 ? 1 : quote;
      value.append(s.substr(i + 1, n));
      i += 1 + n;
      continue;
    }
    if (s[i] == '$') return std::nullopt;
    if (const std::size_t quote = quote_length(s, i)) {
      return i + quote == s.size() ? std::optional(value) : std::nullopt;
    }
    value += s[i++];
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillon::fuzz::text_of(data, size);
  const std::string quoted = "\"" + quillon::plugins::app_manager::escape_ps_string(text) + "\"";
  FUZZ_CHECK(read_expandable_string(quoted) == std::optional<std::string>(text));
  return 0;
}
