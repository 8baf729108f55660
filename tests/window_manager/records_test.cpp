/*
 * Checks the records layer that turns WindowLayouts, WindowLayout, WindowProps and
 * OptionalWindowProps to and from JSON. parse_window_layouts and the read_* readers load records.
 * window_layouts_json and window_props_json write compact text in a fixed field order,
 * to_json_value builds a value whose keys sort alphabetically, and debug_text prints a readable
 * form. The tests pin exact output text, list which documents load or fail and with what error,
 * and check that writing then reading gives back the same records.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "records.hpp"

namespace quillon::plugins::window_manager {
namespace {

// The exact text written for the default layout holding the default main window on a 1920 by 1080
// monitor. x 96 and y 54 are 5% of the width and height, and width 1728 and height 972 are 90%.
const std::string kExample =
    R"({"current":1,"layouts":{"1":{"id":1,"name":"builtin","opened":true,"propses":{"window-1":{"url":"frame.html","title":"","label":"window-1","x":96.0,"y":54.0,"width":1728.0,"height":972.0,"decorations":true,"fullscreen":false,"visible":true,"extra":""}}}}})";

// Builds a WindowProps object with every required field. fields is spliced in before the closing
// brace and must start with a comma when not empty.
std::string props_text(const std::string& fields) {
  return R"({"url":"frame.html","title":"t","label":"window-1","x":1,"y":2,"width":3,"height":4,"decorations":true,"visible":true)" +
         fields + "}";
}

// Wraps a propses object in a single layout with id 1, which is also current.
std::string layouts_text(const std::string& propses) {
  return R"({"current":1,"layouts":{"1":{"id":1,"name":"builtin","opened":true,"propses":)" + propses + "}}}";
}

// The text must be valid JSON; only the record reader's result is returned for the test to
// inspect.
Result<WindowProps> props_from(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return read_window_props(*value);
}

Result<OptionalWindowProps> optional_props_from(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return read_optional_window_props(*value);
}

// Writing then reading must round-trip: the written text equals kExample, and parsing kExample
// gives back the same layouts.
TEST(Records, DefaultLayoutWithDefaultWindowIsTheOneLineDocument) {
  WindowLayouts layouts = default_window_layouts();
  WindowProps props = default_main_window_props(MonitorRect{0, 0, 1920, 1080});
  layouts.layouts.at(1).propses.emplace(props.label, props);
  auto text = window_layouts_json(layouts);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kExample);

  auto read = parse_window_layouts(kExample);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, layouts);
}

TEST(Records, DefaultLayoutsAreOneEmptyBuiltinLayout) {
  EXPECT_EQ(*window_layouts_json(default_window_layouts()),
            R"({"current":1,"layouts":{"1":{"id":1,"name":"builtin","opened":true,"propses":{}}}})");
}

// Layout ids sort numerically (1, 2, 10), while labels sort as strings, so window-10 comes before
// window-9.
TEST(Records, MapsAreWrittenInAscendingKeyOrder) {
  WindowLayouts layouts;
  layouts.current = 2;
  for (std::uint32_t id : {10u, 2u, 1u}) layouts.layouts[id] = WindowLayout{id, "n", false, {}};
  for (const char* label : {"window-9", "window-10", "b", "a"}) {
    WindowProps p;
    p.label = label;
    layouts.layouts[2].propses[label] = p;
  }
  const std::string text = *window_layouts_json(layouts);
  EXPECT_LT(text.find("\"1\":"), text.find("\"2\":"));
  EXPECT_LT(text.find("\"2\":"), text.find("\"10\":"));
  EXPECT_LT(text.find("\"a\":"), text.find("\"b\":"));
  EXPECT_LT(text.find("\"b\":"), text.find("\"window-10\":"));
  EXPECT_LT(text.find("\"window-10\":"), text.find("\"window-9\":"));
}

// Integers in the input are read as doubles, and each double is written with a fraction, so an x
// of 1 comes back as 1.0.
TEST(Records, IntegralNumbersReadBackAsFloatsAndWriteWithFraction) {
  auto layouts = parse_window_layouts(layouts_text(R"({"w":)" + props_text("") + "}"));
  ASSERT_TRUE(layouts) << layouts.error();
  const std::string text = *window_layouts_json(*layouts);
  EXPECT_NE(text.find(R"("x":1.0,"y":2.0,"width":3.0,"height":4.0)"), std::string::npos) << text;
}

// Non-ASCII text stays as raw UTF-8, and only quote, backslash and control characters are escaped.
// extra is an opaque string, so its JSON text is escaped rather than nested.
TEST(Records, StringsKeepNonAsciiAndEscapeOnlyWhatJsonNeeds) {
  WindowProps p;
  p.title = "行情 \"q\" \\ \n";
  p.extra = "[{\"tab\":1}]";
  EXPECT_EQ(*window_props_json(p),
            R"({"url":"","title":"行情 \"q\" \\ \n","label":"","x":0.0,"y":0.0,"width":0.0,"height":0.0,)"
            R"("decorations":false,"fullscreen":false,"visible":false,"extra":"[{\"tab\":1}]"})");
}

// Bytes that are not valid UTF-8, whether in a field value or a map key, make writing fail instead
// of producing text.
TEST(Records, TextThatIsNotUtf8CannotBeSerialized) {
  WindowProps p;
  p.title = "\xff";
  EXPECT_FALSE(window_props_json(p));
  WindowLayouts layouts = default_window_layouts();
  layouts.layouts.at(1).propses["\xc3"] = WindowProps{};
  EXPECT_FALSE(window_layouts_json(layouts));
}

// These documents load. Accepted forms are: absent opened, fullscreen and extra; unknown keys at
// any depth; a repeated map key, where the later entry wins; the largest u32 key; records written
// as arrays; and surrounding whitespace.
TEST(Records, LayoutsDocumentsThatLoad) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const WindowLayouts&)> check;
  };
  const std::vector<Case> cases = {
      {"opened absent is false", R"({"current":1,"layouts":{"1":{"id":1,"name":"n","propses":{}}}})",
       [](const WindowLayouts& l) { EXPECT_FALSE(l.layouts.at(1).opened); }},
      {"fullscreen and extra absent take defaults", layouts_text(R"({"window-1":)" + props_text("") + "}"),
       [](const WindowLayouts& l) {
         const auto& p = l.layouts.at(1).propses.at("window-1");
         EXPECT_FALSE(p.fullscreen);
         EXPECT_EQ(p.extra, "");
       }},
      {"unknown keys at every level are skipped",
       R"({"zz":[1,{"a":null}],"current":1,"layouts":{"1":{"more":true,"id":1,"name":"n","propses":{"w":)" +
           props_text(R"(,"titleBarStyle":"x")") + "}}}}",
       [](const WindowLayouts& l) {
         EXPECT_EQ(l.layouts.at(1).propses.at("w").title, "t");
         // Skipped keys are not kept, so they vanish when the record is written back.
         EXPECT_EQ(window_layouts_json(l)->find("titleBarStyle"), std::string::npos);
       }},
      {"a layouts key given twice keeps the later entry",
       R"({"current":1,"layouts":{"1":{"id":1,"name":"first","propses":{}},"1":{"id":1,"name":"second","propses":{}}}})",
       [](const WindowLayouts& l) { EXPECT_EQ(l.layouts.at(1).name, "second"); }},
      {"a propses key given twice keeps the later entry",
       layouts_text(R"({"w":)" + props_text(R"(,"extra":"a")") + R"(,"w":)" + props_text(R"(,"extra":"b")") + "}"),
       [](const WindowLayouts& l) { EXPECT_EQ(l.layouts.at(1).propses.at("w").extra, "b"); }},
      {"largest layout id", R"({"current":4294967295,"layouts":{"4294967295":{"id":0,"name":"n","propses":{}}}})",
       [](const WindowLayouts& l) { EXPECT_TRUE(l.layouts.contains(4294967295u)); }},
      {"records as arrays", R"([1,{"1":[1,"n",true,{"w":["u","t","w",1,2,3,4,true,false,true,"e"]}]}])",
       [](const WindowLayouts& l) {
         // The array form lists fields in declaration order: url, title, label, x, y, width,
         // height, decorations, fullscreen, visible, extra.
         const auto& p = l.layouts.at(1).propses.at("w");
         EXPECT_EQ(p.url, "u");
         EXPECT_EQ(p.extra, "e");
         EXPECT_EQ(p.height, 4.0);
       }},
      {"whitespace around the document", " \t\r\n" + kExample + "\n ", [](const WindowLayouts&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layouts = parse_window_layouts(c.text);
    ASSERT_TRUE(layouts) << layouts.error();
    c.check(*layouts);
  }
}

// These documents are rejected. Blank input, a byte-order mark and trailing text all fail. A
// repeated struct field is an error, unlike a repeated map key. Layout keys must be plain decimal
// u32 with no leading zero, blank or fraction.
TEST(Records, LayoutsDocumentsThatDoNotLoad) {
  struct Case {
    const char* name;
    std::string text;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"a line feed only", "\n", ""},
      {"blanks only", "   ", ""},
      {"byte-order mark", "\xEF\xBB\xBF" + kExample, ""},
      {"text after the document", kExample + "x", ""},
      {"two documents", kExample + kExample, ""},
      {"fullscreen null", layouts_text(R"({"w":)" + props_text(R"(,"fullscreen":null)") + "}"), "expected a boolean"},
      {"opened null", R"({"current":1,"layouts":{"1":{"id":1,"name":"n","opened":null,"propses":{}}}})",
       "expected a boolean"},
      {"missing url",
       layouts_text(
           R"({"w":{"title":"","label":"w","x":1,"y":1,"width":1,"height":1,"decorations":true,"visible":true}})"),
       "missing field `url`"},
      {"duplicate field", layouts_text(R"({"w":)" + props_text(R"(,"extra":"a","extra":"b")") + "}"),
       "duplicate field `extra`"},
      {"key with leading zero", R"({"current":1,"layouts":{"01":{"id":1,"name":"n","propses":{}}}})", "01"},
      {"key with a blank before", R"({"current":1,"layouts":{" 1":{"id":1,"name":"n","propses":{}}}})", ""},
      {"key with a blank after", R"({"current":1,"layouts":{"1 ":{"id":1,"name":"n","propses":{}}}})", ""},
      {"key with a fraction", R"({"current":1,"layouts":{"1.0":{"id":1,"name":"n","propses":{}}}})", ""},
      {"key beyond 32 bits", R"({"current":1,"layouts":{"4294967296":{"id":1,"name":"n","propses":{}}}})", ""},
      {"negative current", R"({"current":-1,"layouts":{}})", "expected u32"},
      {"string x",
       layouts_text(
           R"({"w":{"url":"u","title":"t","label":"w","x":"1","y":1,"width":1,"height":1,"decorations":true,"visible":true}})"),
       "invalid type: string \"1\", expected f64"},
      {"propses as an array", R"({"current":1,"layouts":{"1":{"id":1,"name":"n","propses":[]}}})", "expected a map"},
      {"short array record", R"([1])", "invalid length 1, expected struct WindowLayouts with 2 elements"},
      {"a string document", R"("x")", "expected struct WindowLayouts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layouts = parse_window_layouts(c.text);
    ASSERT_FALSE(layouts);
    // find of an empty string returns 0, so cases with an empty error_part pass on any message and
    // only require failure.
    EXPECT_NE(layouts.error().find(c.error_part), std::string::npos) << layouts.error();
  }
}

// Readers name the struct they expected: WindowProps with 11 elements when given an array of two,
// or the struct name when given a number.
TEST(Records, WindowPropsReaderNamesTheStruct) {
  auto wrong_length = props_from(R"(["u","t"])");
  ASSERT_FALSE(wrong_length);
  EXPECT_NE(wrong_length.error().find("invalid length 2, expected struct WindowProps with 11 elements"),
            std::string::npos);
  auto not_a_record = props_from("5");
  ASSERT_FALSE(not_a_record);
  EXPECT_NE(not_a_record.error().find("expected struct WindowProps"), std::string::npos);
  auto optional = optional_props_from("[1]");
  ASSERT_FALSE(optional);
  EXPECT_NE(optional.error().find("struct OptionalWindowProps with 11 elements"), std::string::npos);
}

TEST(Records, GeometryFromOutsideMustBeFinite) {
  // JSON has no infinities, but a value built in memory can hold one.
  json::Value value = json::Value::object();
  value["x"] = std::numeric_limits<double>::infinity();
  auto optional = read_optional_window_props(value);
  ASSERT_FALSE(optional);
  EXPECT_NE(optional.error().find("finite"), std::string::npos);
}

// In optional props a null counts as absent, so title and x stay empty, but a present value of the
// wrong type is still an error.
TEST(Records, OptionalPropsTreatNullAsAbsentAndSkipUnknownKeys) {
  auto props = optional_props_from(R"({"url":"frame.html","visible":false,"title":null,"titleBarStyle":"overlay"})");
  ASSERT_TRUE(props) << props.error();
  EXPECT_EQ(props->url, "frame.html");
  EXPECT_EQ(props->visible, false);
  EXPECT_FALSE(props->title);
  EXPECT_FALSE(props->x);

  auto wrong = optional_props_from(R"({"x":"1"})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("invalid type: string \"1\", expected f64"), std::string::npos) << wrong.error();
}

// Unlike the text writer, to_json_value puts keys in alphabetical order in every record, so
// decorations precedes url, and window entries sort by label.
TEST(Records, JsonValueFormSortsKeys) {
  WindowLayout layout{1, "builtin", true, {}};
  WindowProps p = default_main_window_props(MonitorRect{0, 0, 1920, 1080});
  layout.propses["window-2"] = p;
  layout.propses["window-2"].label = "window-2";
  layout.propses["window-1"] = p;
  EXPECT_EQ(
      to_json_value(layout).dump(),
      R"({"id":1,"name":"builtin","opened":true,"propses":{"window-1":{"decorations":true,"extra":"","fullscreen":false,)"
      R"("height":972.0,"label":"window-1","title":"","url":"frame.html","visible":true,"width":1728.0,"x":96.0,"y":54.0},)"
      R"("window-2":{"decorations":true,"extra":"","fullscreen":false,"height":972.0,"label":"window-2","title":"",)"
      R"("url":"frame.html","visible":true,"width":1728.0,"x":96.0,"y":54.0}}})");
}

// debug_text prints doubles at full precision. On a 2048 by 1152 monitor the default x prints as
// 102.39999999999998, and quotes inside strings are backslash-escaped. Optional fields print as
// Some(value) or None.
TEST(Records, DebugForms) {
  WindowProps p = default_main_window_props(MonitorRect{0, 0, 2048, 1152});
  p.title = "a\"b";
  EXPECT_EQ(debug_text(p),
            "WindowProps { url: \"frame.html\", title: \"a\\\"b\", label: \"window-1\", x: 102.39999999999998, "
            "y: 57.60000000000002, width: 1843.2, height: 1036.8, decorations: true, fullscreen: false, visible: true, "
            "extra: \"\" }");
  OptionalWindowProps o;
  o.url = "frame.html";
  o.x = 96;
  o.visible = false;
  EXPECT_EQ(debug_text(o),
            "OptionalWindowProps { url: Some(\"frame.html\"), title: None, label: None, x: Some(96.0), y: None, "
            "width: None, height: None, decorations: None, fullscreen: None, visible: Some(false), extra: None }");
}

}  // namespace
}  // namespace quillon::plugins::window_manager
