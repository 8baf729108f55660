/*
 * Tests the JSON layer. parse builds a generic Value, and parse_tree builds a Node tree that keeps
 * duplicate keys in order along with each value's line and column. read_record and the typed
 * readers map a tree onto a struct and report errors as fixed texts ending with a position. The
 * writers (number, quote, dump_for_script, script_safe) and the debug formatters are checked for
 * exact output and for reading back to the same value.
 */
#include "quillon/support/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json = quillon::json;
using json::Field;
using json::Node;

namespace {

// A small record with the field kinds the shell's records use.
struct Sample {
  std::string name;
  double x = 0;
  std::uint32_t id = 0;
  bool flag = false;  // defaulted when absent
};

// The order here sets the index k passed to read_sample's callback and the element order of the
// array form. The flag is the only field marked false, and the tests show it is the only one that
// may be absent.
constexpr Field kSampleFields[] = {{"name", true}, {"x", true}, {"id", true}, {"flag", false}};

// read_record calls the lambda once for each known field found, passing that field's index. Each
// case converts the node with the matching typed reader, so a reader's error text comes back
// unchanged.
quillon::Result<Sample> read_sample(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return quillon::fail(tree.error());
  Sample s;
  auto status = json::read_record(*tree, "Sample", kSampleFields, [&](std::size_t k, const Node& v) -> quillon::Status {
    switch (k) {
      case 0: {
        auto r = json::read_string(v);
        if (!r) return quillon::fail(r.error());
        s.name = *r;
        return {};
      }
      case 1: {
        auto r = json::read_f64(v);
        if (!r) return quillon::fail(r.error());
        s.x = *r;
        return {};
      }
      case 2: {
        auto r = json::read_u32(v);
        if (!r) return quillon::fail(r.error());
        s.id = *r;
        return {};
      }
      // Only index 3, flag, reaches the default case.
      default: {
        auto r = json::read_bool(v);
        if (!r) return quillon::fail(r.error());
        s.flag = *r;
        return {};
      }
    }
  });
  if (!status) return quillon::fail(status.error());
  return s;
}

// On an unexpected success this records a test failure and returns an empty string, so the
// caller's text comparison fails as well.
std::string error_of(std::string_view text) {
  auto r = read_sample(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// nested(2) is "[[]]": depth opening brackets followed by as many closing ones.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Unknown keys are skipped however deeply their values nest. The absent flag keeps its default
// false, and 4294967295 is the largest value read_u32 accepts.
TEST(JsonRecord, ObjectFormReadsFieldsSkipsUnknownAndDefaults) {
  auto s = read_sample(R"({"name":"a","extra":{"deep":[1,2,{"k":null}]},"x":96,"id":4294967295})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->name, "a");
  EXPECT_EQ(s->x, 96.0);
  EXPECT_EQ(s->id, 4294967295u);
  EXPECT_FALSE(s->flag);
}

// An array fills fields by position, so its length must equal the field count of 4. The error
// points at the opening bracket, column 1.
TEST(JsonRecord, ArrayFormNeedsExactLength) {
  auto s = read_sample(R"(["b", 1.5, 7, true])");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->name, "b");
  EXPECT_EQ(s->x, 1.5);
  EXPECT_EQ(s->id, 7u);
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(error_of(R"(["b", 1.5, 7])"), "invalid length 3, expected struct Sample with 4 elements at line 1 column 1");
  EXPECT_EQ(error_of(R"(["b", 1.5, 7, true, 1])"),
            "invalid length 5, expected struct Sample with 4 elements at line 1 column 1");
}

// Type, value and duplicate errors point at the first character of the offending value: the second
// "name" value's quote is at column 33. A missing field or a non-object points at the record's own
// start.
TEST(JsonRecord, ErrorTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"name":"a","x":1,"id":1,"name":"b"})", "duplicate field `name` at line 1 column 33"},
      {R"({"name":"a","x":1})", "missing field `id` at line 1 column 1"},
      {R"({"name":"a","x":"1","id":1})", "invalid type: string \"1\", expected f64 at line 1 column 17"},
      {R"({"name":"a","x":1,"id":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"({"name":"a","x":1,"id":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {R"({"name":"a","x":1,"id":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 24"},
      {R"({"name":5,"x":1,"id":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","x":1,"id":1,"flag":null})", "invalid type: null, expected a boolean at line 1 column 33"},
      {R"({"name":"a","x":1,"id":1,"flag":[]})", "invalid type: sequence, expected a boolean at line 1 column 33"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 1"},
      {"\n  7", "invalid type: integer `7`, expected struct Sample at line 2 column 3"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// Only known fields are checked for duplicates, so a repeated unknown key is skipped like any
// other unknown key.
TEST(JsonRecord, DuplicateUnknownKeysAreNotAnError) {
  EXPECT_TRUE(read_sample(R"({"o":1,"o":2,"name":"a","x":1,"id":1})").has_value());
}

// A tree converted from a Value carries no line or column, so the reader's error drops the
// position suffix.
TEST(JsonRecord, ValuesFromGenericJsonHaveNoPosition) {
  const Node n = json::to_tree(json::Value::parse(R"({"name":"a","x":"no","id":1})"));
  const Node& x = n.members[2].second;  // ordered map: id, name, x
  EXPECT_EQ(json::read_f64(x).error(), "invalid type: string \"no\", expected f64");
}

// For each input, parse and parse_tree must fail with the same text. A leading byte order mark is
// refused like any other unexpected character. Columns count from 1 at the character where the
// error shows, so empty input reports column 0. Out-of-range numbers point at the number's start.
TEST(JsonParse, SyntaxErrorTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"1e309", "number out of range at line 1 column 1"},
      {"-1e400", "number out of range at line 1 column 1"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
    auto t = json::parse_tree(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

// The expected column 129 is the first bracket past the limit. This holds only while kMaxDepth is
// 128, so changing the limit means changing this text.
TEST(JsonParse, NestingLimit) {
  EXPECT_TRUE(json::parse(nested(json::kMaxDepth)).has_value());
  auto deep = json::parse(nested(json::kMaxDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
  // Far deeper input is refused without exhausting the stack.
  std::string objects;
  // Each repetition opens one object with key "a", and none is ever closed.
  for (int k = 0; k < 100000; ++k) objects += "{\"a\":";
  EXPECT_FALSE(json::parse_tree(objects).has_value());
  EXPECT_FALSE(json::parse(std::string(100000, '[')).has_value());
}

// Integers that fit stay Uint when non-negative or Int when negative. One past either 64-bit bound
// becomes Float, -0 is a Float so that its sign survives, and 1e-400 underflows to 0 instead of
// failing.
TEST(JsonParse, Numbers) {
  const struct {
    const char* text;
    Node::Kind kind;
    double value;
  } cases[] = {
      {"0", Node::Kind::Uint, 0},
      {"18446744073709551615", Node::Kind::Uint, 18446744073709551615.0},
      {"18446744073709551616", Node::Kind::Float, 18446744073709551616.0},
      {"-9223372036854775808", Node::Kind::Int, -9223372036854775808.0},
      {"-9223372036854775809", Node::Kind::Float, -9223372036854775809.0},
      {"-0", Node::Kind::Float, -0.0},
      {"1.5e-7", Node::Kind::Float, 1.5e-7},
      {"1E2", Node::Kind::Float, 100},
      {"1e-400", Node::Kind::Float, 0},
      {"1.7976931348623157e308", Node::Kind::Float, 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    auto n = json::parse_tree(c.text);
    ASSERT_TRUE(n.has_value()) << c.text << ": " << n.error();
    EXPECT_EQ(n->kind, c.kind) << c.text;
    EXPECT_EQ(*json::read_f64(*n), c.value) << c.text;
  }
  EXPECT_TRUE(std::signbit(json::parse_tree("-0")->f));
  // Magnitude decided by the digits and the exponent together.
  const std::string zeros(400, '0');
  // 0. followed by 400 zeros and a 1 is 1e-401. With e300 that gives 1e-101, but with e10 it gives
  // 1e-391, which reads as 0. The digits alone would underflow, so the exponent must be applied
  // before converting.
  EXPECT_EQ(*json::read_f64(*json::parse_tree("0." + zeros + "1e10")), 0.0);
  EXPECT_EQ(*json::read_f64(*json::parse_tree("0." + zeros + "1e300")), 1e-101);
  // 0.0001e400 is 1e396, beyond the largest double, even though the leading zeros lower the
  // exponent.
  EXPECT_EQ(json::parse_tree("0.0001e400").error(), "number out of range at line 1 column 1");
  EXPECT_EQ(*json::read_u64(*json::parse_tree("18446744073709551615")), 18446744073709551615ull);
  // Narrow readers check the range and keep the position: 65536 is one past the largest u16.
  EXPECT_EQ(json::read_u16(*json::parse_tree("65536")).error(),
            "invalid value: integer `65536`, expected u16 at line 1 column 1");
}

TEST(JsonParse, SignedThirtyTwoBitIntegers) {
  const std::pair<std::string, std::string> cases[] = {
      {"-2147483648", ""},
      {"2147483647", ""},
      {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 1"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 1"},
      {"1.0", "invalid type: floating point `1.0`, expected i32 at line 1 column 1"},
      {"\"7\"", "invalid type: string \"7\", expected i32 at line 1 column 1"},
  };
  for (const auto& [text, error] : cases) {
    auto value = json::read_i32(*json::parse_tree(text));
    if (error.empty()) {
      ASSERT_TRUE(value) << text;
      // Printing the value back checks the exact number, not just that reading succeeded.
      EXPECT_EQ(std::to_string(*value), text);
    } else {
      EXPECT_EQ(value ? "" : value.error(), error) << text;
    }
  }
}

TEST(JsonParse, StringsAndEscapes) {
  // Escaped and raw forms must give the same UTF-8, with the surrogate-pair escape joined into one
  // four-byte character.
  auto v = json::parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "é中😀"])");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*v)[1], "é中😀");
  EXPECT_EQ((*v)[2], "é中😀");
}

// parse_tree keeps all three members in source order, while parse keeps the last "b" and sorts the
// keys. to_value of the tree must apply the same rule to compare equal.
TEST(JsonParse, TreeKeepsDuplicatesInOrderAndValueKeepsTheLast) {
  const char* text = "{\"b\":1,\n \"a\":2,\"b\":3}";
  auto tree = json::parse_tree(text);
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(tree->members.size(), 3u);
  EXPECT_EQ(tree->members[0].first, "b");
  EXPECT_EQ(tree->members[1].first, "a");
  EXPECT_EQ(tree->members[2].second.u, 3u);
  // A member's line and column are those of its value: 2 sits at column 6 of the second line.
  EXPECT_EQ(tree->members[1].second.line, 2u);
  EXPECT_EQ(tree->members[1].second.column, 6u);

  auto value = json::parse(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::dump_for_script(*value), R"({"a":2,"b":3})");
  EXPECT_EQ(json::to_value(*tree), *value);
}

// Covers every kind, including negative integers, floats, null and empty containers, through both
// conversions.
TEST(JsonParse, TreeAndValueRoundTrip) {
  const auto value = json::Value::parse(R"({"z":[1,-2,2.5,"s",null,true,{"k":{}}],"a":{"x":[]}})");
  EXPECT_EQ(json::to_value(json::to_tree(value)), value);
}

// number writes the shortest text that reads back, always with a fraction or an exponent. Integral
// values get ".0" up to 1e15 and exponent form from 1e16. Small values are plain decimals down to
// 1e-5 and use an exponent below that. Infinity and NaN become null.
TEST(JsonWrite, NumberForms) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {96.0, "96.0"},
      {1843.2, "1843.2"},
      {102.39999999999998, "102.39999999999998"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {1.2345e-6, "1.2345e-6"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::number(c.value), c.text) << c.text;
}

TEST(JsonWrite, NumbersReadBack) {
  // Shortest forms must still read back to the very same double.
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3 * 1e20, 123456789.123456789, 4.9406564584124654e-324, 9007199254740993.0};
  // Each value is written, parsed as a tree and read as f64, and must come back bit-equal.
  for (double v : values) {
    auto n = json::parse_tree(json::number(v));
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*json::read_f64(*n), v) << json::number(v);
  }
}

TEST(JsonWrite, QuoteEscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(json::quote("a\"b\\c\n\t\x01\x1f\x7f é中 \xE2\x80\xA8"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f é中 \xE2\x80\xA8\"");
  EXPECT_EQ(json::quote("bad \xFF end"), "\"bad \xEF\xBF\xBD end\"");
}

TEST(JsonWrite, DumpForScriptIsCompactSortedAndScriptSafe) {
  json::Value v = {{"b", {1, 2.0, "x\xE2\x80\xA8y\xE2\x80\xA9"}}, {"a", nullptr}, {"c", {{"z", true}, {"y", -3}}}};
  EXPECT_EQ(json::dump_for_script(v), R"({"a":null,"b":[1,2.0,"x\u2028y\u2029"],"c":{"y":-3,"z":true}})");
  // The output is JSON that reads back to the same value.
  EXPECT_EQ(*json::parse(json::dump_for_script(v)), v);
}

// script_safe rewrites text that is already JSON. It must catch every occurrence, including
// repeats, and leave alone a character that shares their first two bytes.
TEST(JsonWrite, ScriptSafeEscapesEveryLineSeparatorOfReadyText) {
  const std::string text = "{\"k\":\"\xE2\x80\xA8\xE2\x80\xA9 \xE2\x80\xA8\",\"e\":\"\xE2\x80\xA6\"}";
  EXPECT_EQ(json::script_safe(text), R"({"k":"\u2028\u2029 \u2028","e":")" "\xE2\x80\xA6" R"("})");
  EXPECT_EQ(*json::parse(json::script_safe(text)), *json::parse(text));
}

TEST(JsonDebug, StringEscapes) {
  const struct {
    const char* text;
    const char* debug;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {"it's", "\"it's\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"中文 é", "\"中文 é\""},
      {"\xE2\x80\xA8", "\"\\u{2028}\""},
      {"bad\xC3", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::debug_string(c.text), c.debug) << c.text;
  EXPECT_EQ(json::debug_string(std::string_view("a\0b", 3)), "\"a\\0b\"");
}

// Like number, but NaN and infinities are spelled out instead of written as null.
TEST(JsonDebug, Floats) {
  EXPECT_EQ(json::debug_f64(96), "96.0");
  EXPECT_EQ(json::debug_f64(1843.2), "1843.2");
  EXPECT_EQ(json::debug_f64(1e16), "1e16");
  EXPECT_EQ(json::debug_f64(std::nan("")), "NaN");
  EXPECT_EQ(json::debug_f64(-std::numeric_limits<double>::infinity()), "-inf");
}
