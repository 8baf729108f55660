/*
 * Parses JSON text into either a generic Value, where repeated keys collapse, or a Node tree that
 * keeps every member and its line and column. One recursive-descent Parser does both, handing each
 * finished piece to a builder's static hooks. Parse errors are thrown as Failure from any depth
 * and become a failed Result only in run(). The read_* functions take either form through
 * overloaded accessors such as kind_of and uint_of, so each check is written once and its message
 * carries the node's position. The rest converts between the two forms and writes numbers, JSON
 * strings, compact values and debug text.
 */
#include "quillon/support/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "utf8_scan.hpp"

namespace quillon::json {
namespace {

// Carries a complete message, position included, from any depth of the parse up to run(), the only
// place it is caught.
struct Failure {
  std::string text;
};

// Builds the generic value; object members keep the last of repeated keys.
struct ValueBuilder {
  using Out = Value;
  static Out null() { return Out(nullptr); }
  static Out boolean(bool b) { return Out(b); }
  static Out uinteger(std::uint64_t u) { return Out(u); }
  static Out integer(std::int64_t i) { return Out(i); }
  static Out floating(double f) { return Out(f); }
  static Out string(std::string&& s) { return Out(std::move(s)); }
  static Out array() { return Out::array(); }
  static void push(Out& array, Out&& item) { array.get_ref<Value::array_t&>().push_back(std::move(item)); }
  static Out object() { return Out::object(); }
  static void member(Out& object, std::string&& key, Out&& value) {
    object.get_ref<Value::object_t&>().insert_or_assign(std::move(key), std::move(value));
  }
  // Generic values have no room for a position, so the start point the parser reports is dropped.
  static void place(Out&, std::size_t, std::size_t) {}
};

// Builds the tree that keeps every member and where each value started.
struct TreeBuilder {
  using Out = Node;
  static Out of(Node::Kind kind) {
    Node n;
    n.kind = kind;
    return n;
  }
  static Out null() { return of(Node::Kind::Null); }
  static Out boolean(bool b) {
    Node n = of(Node::Kind::Bool);
    n.b = b;
    return n;
  }
  static Out uinteger(std::uint64_t u) {
    Node n = of(Node::Kind::Uint);
    n.u = u;
    return n;
  }
  static Out integer(std::int64_t i) {
    Node n = of(Node::Kind::Int);
    n.i = i;
    return n;
  }
  static Out floating(double f) {
    Node n = of(Node::Kind::Float);
    n.f = f;
    return n;
  }
  static Out string(std::string&& s) {
    Node n = of(Node::Kind::String);
    n.s = std::move(s);
    return n;
  }
  static Out array() { return of(Node::Kind::Array); }
  static void push(Out& array, Out&& item) { array.items.push_back(std::move(item)); }
  static Out object() { return of(Node::Kind::Object); }
  static void member(Out& object, std::string&& key, Out&& value) {
    // Appends in source order without checking the key, so repeated keys all stay and read_record
    // can report them as duplicates.
    object.members.emplace_back(std::move(key), std::move(value));
  }
  // Line and column are 1-based as counted by the parser; at() treats a line of 0 as having no
  // position.
  static void place(Out& n, std::size_t line, std::size_t column) {
    n.line = line;
    n.column = column;
  }
};

// B supplies Out and the static hooks from null through place; the parser never looks inside an
// Out except through them.
template <class B>
class Parser {
 public:
  using Out = typename B::Out;
  // Only a view is kept, so the text must stay alive until run() returns; pos_ is never reset, so
  // a second run() starts where the first stopped.
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Out> run() {
    try {
      skip_whitespace();
      Out v = value(0);
      skip_whitespace();
      if (!eof()) fail_here("trailing characters");
      return v;
    } catch (Failure& f) {
      return fail(std::move(f.text));
    }
  }

 private:
  bool eof() const { return pos_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }
  // Columns count bytes from 1, so a multi-byte character earlier on the line moves the column by
  // more than one.
  std::size_t column_of(std::size_t index) const { return index - line_start_ + 1; }

  [[noreturn]] void fail_at(std::string_view message, std::size_t index) const {
    throw Failure{std::string(message) + " at line " + std::to_string(line_) + " column " +
                  std::to_string(column_of(index))};
  }
  [[noreturn]] void fail_here(std::string_view message) const { fail_at(message, pos_); }
  // Uses the text's length rather than pos_, so the column is that of the last character: for
  // "[1," it is 3, the comma, and for text ending in a newline it is 0.
  [[noreturn]] void fail_eof(std::string_view message) const {
    throw Failure{std::string(message) + " at line " + std::to_string(line_) + " column " +
                  std::to_string(text_.size() - line_start_)};
  }

  // Only space, tab, CR and LF are skipped; only LF starts a new line, so CRLF counts once and a
  // lone CR does not advance line_.
  void skip_whitespace() {
    while (!eof()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  // Dispatches on the first byte; the position is captured before anything is consumed, so place()
  // gets where the value starts, not where it ends.
  Out value(int depth) {
    if (eof()) fail_eof("EOF while parsing a value");
    const std::size_t line = line_, column = column_of(pos_);
    Out v;
    switch (peek()) {
      // literal() compares byte by byte, so "nul" at the end reports EOF and "nulx" reports
      // "expected ident" at the x.
      case 'n': literal("null"); v = B::null(); break;
      case 't': literal("true"); v = B::boolean(true); break;
      case 'f': literal("false"); v = B::boolean(false); break;
      case '"': v = B::string(string()); break;
      // Containers are entered one level deeper and enter() rejects anything past kMaxDepth, so a
      // top-level array or object is depth 1.
      case '[': v = array(depth + 1); break;
      case '{': v = object(depth + 1); break;
      default:
        // A leading plus sign or decimal point does not start a number and fails as "expected
        // value".
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          v = number();
        } else {
          fail_here("expected value");
        }
    }
    B::place(v, line, column);
    return v;
  }

  void literal(std::string_view word) {
    for (char expected : word) {
      if (eof()) fail_eof("EOF while parsing a value");
      if (text_[pos_] != expected) fail_here("expected ident");
      ++pos_;
    }
  }

  // Depth is checked before the bracket is consumed, so the error points at the bracket that went
  // too deep.
  void enter(int depth) const {
    if (depth > kMaxDepth) fail_here("recursion limit exceeded");
  }

  // Called with pos_ on the opening bracket; elements are parsed at this array's depth, and only
  // nested containers go deeper.
  Out array(int depth) {
    enter(depth);
    ++pos_;  // [
    Out a = B::array();
    skip_whitespace();
    if (!eof() && peek() == ']') {
      ++pos_;
      return a;
    }
    for (;;) {
      B::push(a, value(depth));
      skip_whitespace();
      if (eof()) fail_eof("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return a;
      }
      if (peek() != ',') fail_here("expected `,` or `]`");
      ++pos_;
      skip_whitespace();
      // After a comma the next non-space byte must start a value: "[1,]" fails here as a trailing
      // comma at the bracket, and "[1," fails in value() with an EOF error.
      if (!eof() && peek() == ']') fail_here("trailing comma");
    }
  }

  Out object(int depth) {
    enter(depth);
    ++pos_;  // {
    Out o = B::object();
    skip_whitespace();
    if (!eof() && peek() == '}') {
      ++pos_;
      return o;
    }
    for (;;) {
      if (eof()) fail_eof("EOF while parsing an object");
      if (peek() != '"') fail_here("key must be a string");
      // string() starts at the quote, so a key gets the same escape and UTF-8 checks as any string
      // value.
      std::string key = string();
      skip_whitespace();
      if (eof()) fail_eof("EOF while parsing an object");
      if (peek() != ':') fail_here("expected `:`");
      ++pos_;
      skip_whitespace();
      Out v = value(depth);
      B::member(o, std::move(key), std::move(v));
      skip_whitespace();
      if (eof()) fail_eof("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return o;
      }
      if (peek() != ',') fail_here("expected `,` or `}`");
      ++pos_;
      skip_whitespace();
      // As in array(), a closing brace right after a comma is refused.
      if (!eof() && peek() == '}') fail_here("trailing comma");
    }
  }

  // Called with pos_ on the opening quote; returns the decoded bytes with pos_ just past the
  // closing quote. Runs of plain ASCII are copied in one append, while escapes, raw control bytes
  // and non-ASCII sequences are handled one at a time.
  std::string string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      const std::size_t run = pos_;
      while (!eof()) {
        const unsigned char c = peek();
        // Bytes at 0x80 and above leave the fast run so that each multi-byte sequence is checked
        // before it is copied.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_.data() + run, pos_ - run);
      if (eof()) fail_eof("EOF while parsing a string");
      const unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        escape(out);
      } else if (c < 0x20) {
        fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        int bad = 0;
        const int len = detail::utf8_step(reinterpret_cast<const unsigned char*>(text_.data()) + pos_,
                                          text_.size() - pos_, &bad);
        // A zero length with bad still 0 is taken as a sequence cut off by the end of the text and
        // reported as EOF rather than as a bad code point.
        if (len == 0) {
          if (bad == 0) fail_eof("EOF while parsing a string");
          fail_here("invalid unicode code point");
        }
        out.append(text_.data() + pos_, len);
        pos_ += len;
      }
    }
  }

  std::uint32_t hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) fail_eof("EOF while parsing a string");
      const char c = text_[pos_];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else fail_here("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return v;
  }

  void escape(std::string& out) {
    ++pos_;  // backslash
    if (eof()) fail_eof("EOF while parsing a string");
    const char c = text_[pos_];
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const std::size_t start = pos_;
        ++pos_;
        std::uint32_t cp = hex4();
        // Surrogate errors point at the u of the first escape, saved in start, rather than where
        // reading stopped.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at("lone trailing surrogate in hex escape", start);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            fail_at("lone leading surrogate in hex escape", start);
          }
          pos_ += 2;
          const std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_at("lone leading surrogate in hex escape", start);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        detail::append_utf8(out, cp);
        return;
      }
      default: fail_here("invalid escape");
    }
    ++pos_;
  }

  bool digit() const { return !eof() && peek() >= '0' && peek() <= '9'; }

  // Requires at least one digit, so "1.", "1e" and "1e+" are refused.
  void digits() {
    if (eof()) fail_eof("EOF while parsing a value");
    if (!digit()) fail_here("invalid number");
    while (digit()) ++pos_;
  }

  // Follows the JSON number grammar: optional minus, then 0 or digits not starting with 0,
  // optional fraction, optional exponent. Plain integers become uinteger when non-negative and
  // within 64 bits, integer when negative down to -2^63, and floating otherwise, so
  // "18446744073709551616" reads as a double.
  Out number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (eof()) fail_eof("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      // Leading zeros are refused: "01" and "-00" both fail here.
      if (digit()) fail_here("invalid number");
    } else if (digit()) {
      while (digit()) ++pos_;
    } else {
      fail_here("invalid number");
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    std::int64_t exponent = 0;
    if (!eof() && peek() == '.') {
      ++pos_;
      digits();
      is_float = true;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      bool exp_negative = false;
      if (!eof() && (peek() == '+' || peek() == '-')) {
        exp_negative = peek() == '-';
        ++pos_;
      }
      const std::size_t exp_start = pos_;
      digits();
      // The exponent stops growing once it reaches 1,000,000,000, which keeps it from overflowing
      // while digits() has already consumed every digit; it is only used by to_double() when the
      // parse overflows or underflows.
      for (std::size_t k = exp_start; k < pos_ && exponent < 1'000'000'000; ++k) {
        exponent = exponent * 10 + (text_[k] - '0');
      }
      if (exp_negative) exponent = -exponent;
      is_float = true;
    }
    const std::string_view literal = text_.substr(start, pos_ - start);
    if (!is_float) {
      const std::string_view int_digits = text_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
      std::uint64_t magnitude = 0;
      const auto [ptr, ec] = std::from_chars(int_digits.data(), int_digits.data() + int_digits.size(), magnitude);
      if (ec == std::errc() && ptr == int_digits.data() + int_digits.size()) {
        if (!negative) return B::uinteger(magnitude);
        // An integer cannot hold negative zero, so "-0" becomes the double -0.0 to keep its sign.
        if (magnitude == 0) return B::floating(-0.0);
        // 2^63 is allowed because -2^63 fits in int64; 0 - magnitude wraps in unsigned arithmetic,
        // so 9223372036854775808 becomes INT64_MIN. Larger negatives fall through to a double.
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          return B::integer(static_cast<std::int64_t>(0 - magnitude));
        }
      }
    }
    return B::floating(to_double(literal, negative, start, int_end, exponent));
  }

  // The nearest double; numbers too large for a double are refused, numbers
  // too small for one read as zero.
  double to_double(std::string_view literal, bool negative, std::size_t start, std::size_t int_end,
                   std::int64_t exponent) const {
    double v = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
    if (ec == std::errc() && ptr == literal.data() + literal.size() && std::isfinite(v)) return v;
    // Out of range: decide by the decimal magnitude whether it was too large.
    const std::size_t int_start = start + (negative ? 1 : 0);
    std::int64_t magnitude;
    if (text_[int_start] != '0') {
      magnitude = static_cast<std::int64_t>(int_end - int_start) + exponent;
    } else {
      // With a leading 0 the zeros right after the point are subtracted from the exponent, so
      // "0.0001e400" gives 400 - 3 = 397 and is refused.
      std::int64_t zeros = 0;
      for (std::size_t k = int_end + 1; k < text_.size() && text_[k] == '0'; ++k) ++zeros;
      magnitude = exponent - zeros;
    }
    if (magnitude > 0) fail_at("number out of range", start);
    // The zero keeps the literal's sign.
    return negative ? -0.0 : 0.0;
  }

  // Borrowed view of the input; pos_ indexes the next unread byte, line_ is the current 1-based
  // line and line_start_ is the index where that line begins, which column_of() subtracts.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// Shortest round-trip digits and decimal exponent: value = d.ddd x 10^exp.
struct Decimal {
  bool negative = false;
  // Holds at least one digit, with no sign or point; digits[0] is the one before the point.
  std::string digits;
  int exponent = 0;
};

// std::to_chars in scientific form without a precision writes the shortest text that reads back to
// v, such as "-1.25e+02"; the sign, the digits without the point and the exponent after the e are
// split out, giving negative, "125" and 2.
Decimal shortest(double v) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  Decimal d;
  std::size_t i = 0;
  if (text[i] == '-') {
    d.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.') d.digits.push_back(text[i]);
  }
  // Skips a '+' so that from_chars, which does not accept one, reads "02" as 2, while a '-' is
  // kept so "-05" reads as -5.
  if (i < text.size()) std::from_chars(text.data() + i + (text[i + 1] == '+' ? 2 : 1), text.data() + text.size(), d.exponent);
  return d;
}

std::string format_decimal(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  const int point = d.exponent + 1;  // digits before the decimal point
  const int len = static_cast<int>(d.digits.size());
  // Three layouts by where the point falls: digits "125" with exponent -3 give "0.00125", with 2
  // give "125.0", with 0 give "1.25"; zero arrives as "0" with exponent 0 and prints "0.0".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= len) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - len), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(point));
  }
  return out;
}

// Scientific form with a bare exponent: "125" with 20 gives "1.25e20", and "1" with -7 gives
// "1e-7".
std::string format_exponent(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out += std::to_string(d.exponent);
  return out;
}

// Writes a JSON string. Invalid UTF-8 becomes U+FFFD so the output is always
// valid JSON; for_script also escapes the two line terminators that scripts
// do not accept inside string literals.
void append_quoted(std::string& out, std::string_view text, bool for_script) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      std::size_t run = i + 1;
      while (run < n && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      continue;
    }
    int bad = 0;
    const int len = detail::utf8_step(p + i, n - i, &bad);
    if (len == 0) {
      out += detail::kReplacement;
      // A sequence cut off by the end of the text ends the loop with one replacement character;
      // otherwise the bad count of bytes is skipped and the next byte is tried.
      i += bad == 0 ? n - i : static_cast<std::size_t>(bad);
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (for_script && len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.data() + i, static_cast<std::size_t>(len));
    }
    i += static_cast<std::size_t>(len);
  }
  out.push_back('"');
}

// Writes compact JSON with no whitespace, escaping strings and keys for scripts; floats go through
// number(), so NaN and infinities come out as null, and null or any other type writes null.
void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: out += number(v.get<double>()); break;
    case Value::value_t::string: append_quoted(out, v.get_ref<const std::string&>(), true); break;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, key, true);
        out.push_back(':');
        write_value(out, item);
      }
      out.push_back('}');
      break;
    }
    default: out += "null"; break;
  }
}

bool is_debug_escaped(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // control characters
  return cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;  // invisible format characters
}

// For name Point, got 2 and want 3 this gives "invalid length 2, expected struct Point with 3
// elements".
std::string field_list_error(std::string_view name, std::size_t got, std::size_t want) {
  return "invalid length " + std::to_string(got) + ", expected struct " + std::string(name) + " with " +
         std::to_string(want) + " elements";
}

// What the readers take of a value, in either form. A generic value's
// non-negative integers read as the tree's unsigned ones.
Node::Kind kind_of(const Node& n) { return n.kind; }
// Matches to_tree(), which also stores non-negative signed integers as Uint, so readers give the
// same answer for both forms.
Node::Kind kind_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: return Node::Kind::Bool;
    case Value::value_t::number_integer: return v.get<std::int64_t>() < 0 ? Node::Kind::Int : Node::Kind::Uint;
    case Value::value_t::number_unsigned: return Node::Kind::Uint;
    case Value::value_t::number_float: return Node::Kind::Float;
    case Value::value_t::string: return Node::Kind::String;
    case Value::value_t::array: return Node::Kind::Array;
    case Value::value_t::object: return Node::Kind::Object;
    default: return Node::Kind::Null;
  }
}
bool bool_of(const Node& n) { return n.b; }
bool bool_of(const Value& v) { return v.get<bool>(); }
std::int64_t int_of(const Node& n) { return n.i; }
std::int64_t int_of(const Value& v) { return v.get<std::int64_t>(); }
std::uint64_t uint_of(const Node& n) { return n.u; }
std::uint64_t uint_of(const Value& v) { return v.get<std::uint64_t>(); }
double float_of(const Node& n) { return n.f; }
double float_of(const Value& v) { return v.get<double>(); }
const std::string& string_of(const Node& n) { return n.s; }
const std::string& string_of(const Value& v) { return v.get_ref<const std::string&>(); }
const std::vector<Node>& items_of(const Node& n) { return n.items; }
const Value& items_of(const Value& v) { return v; }
const std::vector<std::pair<std::string, Node>>& members_of(const Node& n) { return n.members; }
auto members_of(const Value& v) { return v.items(); }

// Phrases a value for error messages: 5 as "integer `5`", 1.0 as "floating point `1.0`", and
// strings through debug_string() so that invisible characters show.
template <class N>
std::string describe_of(const N& n) {
  switch (kind_of(n)) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return bool_of(n) ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int: return "integer `" + std::to_string(int_of(n)) + "`";
    case Node::Kind::Uint: return "integer `" + std::to_string(uint_of(n)) + "`";
    case Node::Kind::Float: return "floating point `" + number(float_of(n)) + "`";
    case Node::Kind::String: return "string " + debug_string(string_of(n));
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "null";
}

template <class N>
Result<std::string> read_string_of(const N& n) {
  if (kind_of(n) == Node::Kind::String) return string_of(n);
  return fail(at(n, invalid_type(n, "a string")));
}

template <class N>
Result<bool> read_bool_of(const N& n) {
  if (kind_of(n) == Node::Kind::Bool) return bool_of(n);
  return fail(at(n, invalid_type(n, "a boolean")));
}

// Integers widen to double, so those above 2^53 may be rounded.
template <class N>
Result<double> read_f64_of(const N& n) {
  switch (kind_of(n)) {
    case Node::Kind::Float: return float_of(n);
    case Node::Kind::Int: return static_cast<double>(int_of(n));
    case Node::Kind::Uint: return static_cast<double>(uint_of(n));
    default: return fail(at(n, invalid_type(n, "f64")));
  }
}

// Only Uint values pass, up to T's maximum; a larger one or any negative integer gets an invalid
// value message naming it, such as "invalid value: integer `70000`, expected u16", and floats or
// other kinds, even 1.0, get invalid type.
template <class T, class N>
Result<T> read_unsigned(const N& n, std::string_view type) {
  if (kind_of(n) == Node::Kind::Uint) {
    if (uint_of(n) <= std::numeric_limits<T>::max()) return static_cast<T>(uint_of(n));
    return fail(at(n, "invalid value: integer `" + std::to_string(uint_of(n)) + "`, expected " + std::string(type)));
  }
  if (kind_of(n) == Node::Kind::Int) {
    return fail(at(n, "invalid value: integer `" + std::to_string(int_of(n)) + "`, expected " + std::string(type)));
  }
  return fail(at(n, invalid_type(n, type)));
}

// The parser and kind_of() put negative integers in Int and the rest in Uint, so each branch
// checks only its own bound: -2147483649 fails as an invalid value, while 2147483647 passes.
template <class N>
Result<std::int32_t> read_i32_of(const N& n) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  const auto kind = kind_of(n);
  if (kind == Node::Kind::Int && int_of(n) >= kMin) return static_cast<std::int32_t>(int_of(n));
  if (kind == Node::Kind::Uint && uint_of(n) <= static_cast<std::uint64_t>(kMax)) {
    return static_cast<std::int32_t>(uint_of(n));
  }
  if (kind == Node::Kind::Int) return fail(at(n, "invalid value: integer `" + std::to_string(int_of(n)) + "`, expected i32"));
  if (kind == Node::Kind::Uint) return fail(at(n, "invalid value: integer `" + std::to_string(uint_of(n)) + "`, expected i32"));
  return fail(at(n, invalid_type(n, "i32")));
}

// Reads a struct given either as an array, matched to fields by position and needing exactly
// fields.size() items, or as an object matched by key. Each matching item goes to on_field with
// its field index, and the first failing Status is returned unchanged, stopping the read.
template <class N>
Status read_record_of(const N& node, std::string_view struct_name, std::span<const Field> fields,
                      const std::function<Status(std::size_t index, const N& value)>& on_field) {
  if (kind_of(node) == Node::Kind::Array) {
    const auto& items = items_of(node);
    if (items.size() != fields.size()) {
      return fail(at(node, field_list_error(struct_name, items.size(), fields.size())));
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (auto r = on_field(k, items[k]); !r) return r;
    }
    return {};
  }
  if (kind_of(node) != Node::Kind::Object) {
    return fail(at(node, invalid_type(node, "struct " + std::string(struct_name))));
  }
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : members_of(node)) {
    // Fields are found by linear search; keys matching no field are skipped without a call.
    std::size_t k = 0;
    while (k < fields.size() && fields[k].name != key) ++k;
    if (k == fields.size()) continue;  // unknown keys are skipped
    // Only the tree can hold a repeated key, since generic objects keep one member per key; the
    // error points at the second value.
    if (seen[k]) return fail(at(value, "duplicate field `" + key + "`"));
    seen[k] = true;
    if (auto r = on_field(k, value); !r) return r;
  }
  // Checked only after every member has been seen; fields not marked required may be absent and
  // are then never passed to on_field.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].required && !seen[k]) return fail(at(node, "missing field `" + std::string(fields[k].name) + "`"));
  }
  return {};
}

}  // namespace

// Generic form, where a repeated key keeps its last value and positions are dropped.
Result<Value> parse(std::string_view text) { return Parser<ValueBuilder>(text).run(); }

// Tree form, keeping every member in order along with each value's line and column.
Result<Node> parse_tree(std::string_view text) { return Parser<TreeBuilder>(text).run(); }

// Builds a tree without calling place(), so these nodes record no source position; non-negative
// signed integers become Uint, just as kind_of() reports them.
Node to_tree(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean: return TreeBuilder::boolean(value.get<bool>());
    case Value::value_t::number_integer: {
      const auto i = value.get<std::int64_t>();
      return i >= 0 ? TreeBuilder::uinteger(static_cast<std::uint64_t>(i)) : TreeBuilder::integer(i);
    }
    case Value::value_t::number_unsigned: return TreeBuilder::uinteger(value.get<std::uint64_t>());
    case Value::value_t::number_float: return TreeBuilder::floating(value.get<double>());
    case Value::value_t::string: return TreeBuilder::string(std::string(value.get_ref<const std::string&>()));
    case Value::value_t::array: {
      Node n = TreeBuilder::array();
      n.items.reserve(value.size());
      for (const auto& item : value) n.items.push_back(to_tree(item));
      return n;
    }
    case Value::value_t::object: {
      Node n = TreeBuilder::object();
      n.members.reserve(value.size());
      for (const auto& [key, item] : value.items()) n.members.emplace_back(key, to_tree(item));
      return n;
    }
    default: return TreeBuilder::null();
  }
}

// Objects are filled by key, so repeated tree members collapse to the last one; Int and Uint go in
// as signed and unsigned integers.
Value to_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return Value(nullptr);
    case Node::Kind::Bool: return Value(node.b);
    case Node::Kind::Int: return Value(node.i);
    case Node::Kind::Uint: return Value(node.u);
    case Node::Kind::Float: return Value(node.f);
    case Node::Kind::String: return Value(node.s);
    case Node::Kind::Array: {
      Value a = Value::array();
      for (const auto& item : node.items) a.push_back(to_value(item));
      return a;
    }
    case Node::Kind::Object: {
      Value o = Value::object();
      for (const auto& [key, item] : node.members) o[key] = to_value(item);
      return o;
    }
  }
  return Value(nullptr);
}

std::string describe(const Node& node) { return describe_of(node); }
std::string describe(const Value& value) { return describe_of(value); }

std::string invalid_type(const Node& node, std::string_view expected) {
  return "invalid type: " + describe(node) + ", expected " + std::string(expected);
}
std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// A line of 0 is taken as no known position; otherwise the suffix matches the parser's own error
// messages.
std::string at(const Node& node, std::string message) {
  if (node.line == 0) return message;
  return message + " at line " + std::to_string(node.line) + " column " + std::to_string(node.column);
}

Result<std::string> read_string(const Node& n) { return read_string_of(n); }
Result<std::string> read_string(const Value& v) { return read_string_of(v); }
Result<bool> read_bool(const Node& n) { return read_bool_of(n); }
Result<bool> read_bool(const Value& v) { return read_bool_of(v); }
Result<double> read_f64(const Node& n) { return read_f64_of(n); }
Result<double> read_f64(const Value& v) { return read_f64_of(v); }
Result<std::uint16_t> read_u16(const Node& n) { return read_unsigned<std::uint16_t>(n, "u16"); }
Result<std::uint16_t> read_u16(const Value& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const Node& n) { return read_unsigned<std::uint32_t>(n, "u32"); }
Result<std::uint32_t> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Node& n) { return read_unsigned<std::uint64_t>(n, "u64"); }
Result<std::uint64_t> read_u64(const Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
Result<std::int32_t> read_i32(const Node& n) { return read_i32_of(n); }
Result<std::int32_t> read_i32(const Value& v) { return read_i32_of(v); }

Status read_record(const Node& node, std::string_view struct_name, std::span<const Field> fields,
                   const std::function<Status(std::size_t index, const Node& value)>& on_field) {
  return read_record_of(node, struct_name, fields, on_field);
}
Status read_record(const Value& value, std::string_view struct_name, std::span<const Field> fields,
                   const std::function<Status(std::size_t index, const Value& value)>& on_field) {
  return read_record_of(value, struct_name, fields, on_field);
}

// Unlike dump_for_script(), this leaves U+2028 and U+2029 as raw characters.
std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text, false);
  return out;
}

// Decimal notation is used for exponents from -5 to 15 and scientific notation beyond: 1e15 prints
// "1000000000000000.0", 1e16 prints "1e16", 0.00001 prints "0.00001" and 0.000001 prints "1e-6".
// NaN and infinities become null.
std::string number(double value) {
  if (!std::isfinite(value)) return "null";
  const Decimal d = shortest(value);
  if (value == 0 || (d.exponent >= -5 && d.exponent < 16)) return format_decimal(d);
  return format_exponent(d);
}

std::string dump_for_script(const Value& value) {
  std::string out;
  out.reserve(128);
  write_value(out, value);
  return out;
}

std::string script_safe(std::string json_text) {
  // Both characters may only stand inside JSON strings, where \u escapes mean the same.
  for (const auto& [raw, escaped] : {std::pair{"\xE2\x80\xA8", "\\u2028"}, std::pair{"\xE2\x80\xA9", "\\u2029"}}) {
    // Each 3-byte match is replaced by a 6-character escape, so the search resumes just past it at
    // at + 6.
    for (auto at = json_text.find(raw); at != std::string::npos; at = json_text.find(raw, at + 6)) {
      json_text.replace(at, 3, escaped);
    }
  }
  return json_text;
}

std::string debug_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    int bad = 0;
    const int len = detail::utf8_step(p + i, n - i, &bad);
    if (len == 0) {
      out += detail::kReplacement;
      i += bad == 0 ? n - i : static_cast<std::size_t>(bad);
      continue;
    }
    // len came from utf8_step, so decoding sees one complete sequence.
    const std::uint32_t cp = detail::utf8_decode(p + i, len);
    switch (cp) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (is_debug_escaped(cp)) {
          char hex[16];
          const auto res = std::to_chars(hex, hex + sizeof hex, cp, 16);
          out += "\\u{";
          out.append(hex, res.ptr);
          out.push_back('}');
        } else {
          out.append(text.data() + i, static_cast<std::size_t>(len));
        }
    }
    i += static_cast<std::size_t>(len);
  }
  out.push_back('"');
  return out;
}

// Unlike number(), this keeps NaN and infinities visible instead of printing null.
std::string debug_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return number(value);
}

}  // namespace quillon::json
