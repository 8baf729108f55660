#pragma once
// A configured regular expression (shell-open scope, argument rules), compiled
// once. The scopes are written in a pattern language whose \w, \d and \s are
// Unicode-aware, so the pattern and its subjects are UTF-8 with Unicode
// properties.
#include <memory>
#include <string>
#include <string_view>

#include "quillon/support/result.hpp"

struct pcre2_real_code_8;

namespace quillon::framework::detail {

class Pattern {
 public:
  // The compiler's message and offset when the pattern does not compile.
  static Result<Pattern> compile(std::string_view pattern);
  // True when the pattern matches anywhere in `subject`. A subject that is
  // not UTF-8, or a match that runs past the engine's limits, does not match.
  bool search(std::string_view subject) const;

 private:
  explicit Pattern(std::shared_ptr<pcre2_real_code_8> code) : code_(std::move(code)) {}
  std::shared_ptr<pcre2_real_code_8> code_;
};

}  // namespace quillon::framework::detail
