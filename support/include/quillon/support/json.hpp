#pragma once
// JSON from outside (page arguments, files, peers): strict parsing with a
// nesting limit, a tree that keeps duplicate keys (so record readers can refuse
// them), primitive readers with the reader's standard messages, and the text
// forms shared by records (compact writing, debug notation).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon/support/result.hpp"

namespace quillon::json {

// Generic JSON value. Objects are ordered maps, so written keys come in
// ascending byte order at every level and a repeated key keeps its last value.
using Value = nlohmann::json;

inline constexpr int kMaxDepth = 128;

// Parses exactly one document (JSON whitespace around it allowed). Refuses
// nesting deeper than kMaxDepth and numbers that overflow a double. The error
// text is the reader's message, e.g. "expected value at line 1 column 1".
Result<Value> parse(std::string_view text);

// A parsed document that keeps object members in order, duplicates included,
// and where each value started (line/column, 1-based; 0 when built from a Value).
struct Node {
  // Declared here, defaulted below: clang cannot default it inside the class
  // while the members' pair<std::string, Node> is still incomplete.
  Node();
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;   // Kind::Int (negative integers)
  std::uint64_t u = 0;  // Kind::Uint (non-negative integers)
  double f = 0;         // Kind::Float
  std::string s;        // Kind::String
  std::vector<Node> items;                         // Kind::Array
  std::vector<std::pair<std::string, Node>> members;  // Kind::Object, in document order
  std::size_t line = 0, column = 0;

  bool is_null() const { return kind == Kind::Null; }
};
inline Node::Node() = default;

Result<Node> parse_tree(std::string_view text);
Node to_tree(const Value& value);
Value to_value(const Node& node);  // later duplicates win

// "string \"a\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map": how the reader's messages name a value.
std::string describe(const Node& node);
// "invalid type: " + describe(node) + ", expected " + expected
std::string invalid_type(const Node& node, std::string_view expected);
// Appends " at line L column C" when the node has a position.
std::string at(const Node& node, std::string message);

// Primitive readers; the error is the reader's message (with position when known).
Result<std::string> read_string(const Node& n);   // expected "a string"
Result<bool> read_bool(const Node& n);            // expected "a boolean"
Result<double> read_f64(const Node& n);           // any number; expected "f64"
Result<std::uint16_t> read_u16(const Node& n);    // expected "u16"
Result<std::uint32_t> read_u32(const Node& n);    // expected "u32"
Result<std::uint64_t> read_u64(const Node& n);    // expected "u64"
Result<std::int32_t> read_i32(const Node& n);     // expected "i32"

// The same readers on a generic value, for JSON already parsed into one (a
// command's arguments): the same messages, without positions, and its
// objects read in ascending key order.
std::string describe(const Value& value);
std::string invalid_type(const Value& value, std::string_view expected);
inline std::string at(const Value&, std::string message) { return message; }
Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
Result<double> read_f64(const Value& v);
Result<std::uint16_t> read_u16(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<std::int32_t> read_i32(const Value& v);

// Reads a record given as an object (unknown keys skipped, a key given twice
// is "duplicate field `k`", a missing required key is "missing field `k`") or
// as an array of its field values in declaration order ("invalid length N,
// expected struct Name with K elements" otherwise). Anything else is
// invalid_type(node, "struct Name"). on_field gets the field's index in
// `fields` and its value; its error ends the read.
struct Field {
  std::string_view name;
  bool required;
};
Status read_record(const Node& node, std::string_view struct_name, std::span<const Field> fields,
                   const std::function<Status(std::size_t index, const Node& value)>& on_field);
Status read_record(const Value& value, std::string_view struct_name, std::span<const Field> fields,
                   const std::function<Status(std::size_t index, const Value& value)>& on_field);

// Compact JSON text of a string (only the escapes JSON requires; non-ASCII as is).
std::string quote(std::string_view text);
// Shortest text that reads back to the same double, ".0" after integral values,
// exponent form outside [1e-5, 1e16); non-finite as "null".
std::string number(double value);
// Compact text of a generic value; U+2028/U+2029 escaped so the text can be
// embedded in a script.
std::string dump_for_script(const Value& value);
// The same escapes applied to JSON text written elsewhere.
std::string script_safe(std::string json_text);

// Debug notation: texts in double quotes with escapes (\" \\ \n \r \t \0 and
// \u{..} for other control characters), floats like number() but always with a
// fraction or exponent, optionals as Some(...)/None.
std::string debug_string(std::string_view text);
std::string debug_f64(double value);

}  // namespace quillon::json
