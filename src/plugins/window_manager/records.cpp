#include "records.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "quillon/support/codec.hpp"

namespace quillon::plugins::window_manager {

namespace {

using json::Field;
using json::Node;

constexpr std::array<Field, 11> kPropsFields{{
    {"url", true},
    {"title", true},
    {"label", true},
    {"x", true},
    {"y", true},
    {"width", true},
    {"height", true},
    {"decorations", true},
    {"fullscreen", false},
    {"visible", true},
    {"extra", false},
}};

constexpr std::array<Field, 11> kOptionalPropsFields{{
    {"url", false},
    {"title", false},
    {"label", false},
    {"x", false},
    {"y", false},
    {"width", false},
    {"height", false},
    {"decorations", false},
    {"fullscreen", false},
    {"visible", false},
    {"extra", false},
}};

constexpr std::array<Field, 4> kLayoutFields{{
    {"id", true},
    {"name", true},
    {"opened", false},
    {"propses", true},
}};

constexpr std::array<Field, 2> kLayoutsFields{{
    {"current", true},
    {"layouts", true},
}};

template <class T>
Status assign(Result<T> value, T& out) {
  if (!value) return fail(std::move(value).error());
  out = std::move(value).value();
  return {};
}

template <class T>
Status assign(Result<T> value, std::optional<T>& out) {
  if (!value) return fail(std::move(value).error());
  out = std::move(value).value();
  return {};
}

// Geometry must stay finite whatever built the node.
Result<double> read_geometry(const Node& node) {
  auto value = json::read_f64(node);
  if (value && !std::isfinite(*value)) {
    return fail(json::at(node, "invalid value: floating point `" + json::number(*value) + "`, expected a finite f64"));
  }
  return value;
}

// Fields 0..10 of both props records, in declaration order.
template <class Props>
Status read_props_field(Props& props, std::size_t index, const Node& value) {
  switch (index) {
    case 0: return assign(json::read_string(value), props.url);
    case 1: return assign(json::read_string(value), props.title);
    case 2: return assign(json::read_string(value), props.label);
    case 3: return assign(read_geometry(value), props.x);
    case 4: return assign(read_geometry(value), props.y);
    case 5: return assign(read_geometry(value), props.width);
    case 6: return assign(read_geometry(value), props.height);
    case 7: return assign(json::read_bool(value), props.decorations);
    case 8: return assign(json::read_bool(value), props.fullscreen);
    case 9: return assign(json::read_bool(value), props.visible);
    default: return assign(json::read_string(value), props.extra);
  }
}

// A layouts key: a plain decimal number that fits in 32 bits.
std::optional<std::uint32_t> parse_layout_id(std::string_view key) {
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

Status expect_map(const Node& node) {
  if (node.kind == Node::Kind::Object) return {};
  return fail(json::at(node, json::invalid_type(node, "a map")));
}

Result<Propses> read_propses(const Node& node) {
  if (auto ok = expect_map(node); !ok) return fail(ok.error());
  Propses propses;
  for (const auto& [label, value] : node.members) {
    auto props = read_window_props(value);
    if (!props) return fail(std::move(props).error());
    propses.insert_or_assign(label, std::move(props).value());
  }
  return propses;
}

Result<std::map<std::uint32_t, WindowLayout>> read_layouts_map(const Node& node) {
  if (auto ok = expect_map(node); !ok) return fail(ok.error());
  std::map<std::uint32_t, WindowLayout> layouts;
  for (const auto& [key, value] : node.members) {
    const auto id = parse_layout_id(key);
    if (!id) return fail(json::at(value, "invalid value: string " + json::quote(key) + ", expected u32"));
    auto layout = read_window_layout(value);
    if (!layout) return fail(std::move(layout).error());
    layouts.insert_or_assign(*id, std::move(layout).value());
  }
  return layouts;
}

// Compact JSON writer that refuses text the JSON encoding cannot carry.
class TextWriter {
 public:
  TextWriter() { out_.reserve(128); }
  void open() {
    out_ += '{';
    first_ = true;
  }
  void close() {
    out_ += '}';
    first_ = false;
  }
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    string(name);
    out_ += ':';
  }
  void string(std::string_view text) {
    std::string why;
    if (error_.empty() && !codec::valid_utf8(text, &why)) error_ = "text is not valid UTF-8: " + why;
    out_ += json::quote(text);
  }
  void field(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void field(std::string_view name, double value) {
    key(name);
    out_ += json::number(value);
  }
  void field(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void field(std::string_view name, std::uint32_t value) {
    key(name);
    out_ += std::to_string(value);
  }
  Result<std::string> finish() && {
    if (!error_.empty()) return fail(std::move(error_));
    return std::move(out_);
  }

 private:
  std::string out_;
  std::string error_;
  bool first_ = true;
};

void write_props(TextWriter& w, const WindowProps& p) {
  w.open();
  w.field("url", p.url);
  w.field("title", p.title);
  w.field("label", p.label);
  w.field("x", p.x);
  w.field("y", p.y);
  w.field("width", p.width);
  w.field("height", p.height);
  w.field("decorations", p.decorations);
  w.field("fullscreen", p.fullscreen);
  w.field("visible", p.visible);
  w.field("extra", p.extra);
  w.close();
}

void write_layout(TextWriter& w, const WindowLayout& layout) {
  w.open();
  w.field("id", layout.id);
  w.field("name", layout.name);
  w.field("opened", layout.opened);
  w.key("propses");
  w.open();
  for (const auto& [label, props] : layout.propses) {
    w.key(label);
    write_props(w, props);
  }
  w.close();
  w.close();
}

std::string debug_value(const std::string& v) { return json::debug_string(v); }
std::string debug_value(double v) { return json::debug_f64(v); }
std::string debug_value(bool v) { return v ? "true" : "false"; }
template <class T>
std::string debug_value(const std::optional<T>& v) {
  return v ? "Some(" + debug_value(*v) + ")" : "None";
}

template <class Props>
std::string debug_props(std::string_view name, const Props& p) {
  std::string out(name);
  out += " { url: " + debug_value(p.url);
  out += ", title: " + debug_value(p.title);
  out += ", label: " + debug_value(p.label);
  out += ", x: " + debug_value(p.x);
  out += ", y: " + debug_value(p.y);
  out += ", width: " + debug_value(p.width);
  out += ", height: " + debug_value(p.height);
  out += ", decorations: " + debug_value(p.decorations);
  out += ", fullscreen: " + debug_value(p.fullscreen);
  out += ", visible: " + debug_value(p.visible);
  out += ", extra: " + debug_value(p.extra) + " }";
  return out;
}

}  // namespace

WindowLayouts default_window_layouts() {
  WindowLayouts layouts;
  layouts.current = 1;
  layouts.layouts.emplace(1, WindowLayout{.id = 1, .name = "builtin", .opened = true, .propses = {}});
  return layouts;
}

Result<WindowProps> read_window_props(const Node& node) {
  WindowProps props;
  auto ok = json::read_record(node, "WindowProps", kPropsFields, [&](std::size_t index, const Node& value) {
    return read_props_field(props, index, value);
  });
  if (!ok) return fail(std::move(ok).error());
  return props;
}

Result<OptionalWindowProps> read_optional_window_props(const Node& node) {
  OptionalWindowProps props;
  auto ok = json::read_record(node, "OptionalWindowProps", kOptionalPropsFields,
                              [&](std::size_t index, const Node& value) -> Status {
                                if (value.is_null()) return {};  // null leaves the field unset
                                return read_props_field(props, index, value);
                              });
  if (!ok) return fail(std::move(ok).error());
  return props;
}

Result<WindowLayout> read_window_layout(const Node& node) {
  WindowLayout layout;
  auto ok = json::read_record(node, "WindowLayout", kLayoutFields, [&](std::size_t index, const Node& value) -> Status {
    switch (index) {
      case 0: return assign(json::read_u32(value), layout.id);
      case 1: return assign(json::read_string(value), layout.name);
      case 2: return assign(json::read_bool(value), layout.opened);
      default: return assign(read_propses(value), layout.propses);
    }
  });
  if (!ok) return fail(std::move(ok).error());
  return layout;
}

Result<WindowLayouts> read_window_layouts(const Node& node) {
  WindowLayouts layouts;
  auto ok =
      json::read_record(node, "WindowLayouts", kLayoutsFields, [&](std::size_t index, const Node& value) -> Status {
        if (index == 0) return assign(json::read_u32(value), layouts.current);
        return assign(read_layouts_map(value), layouts.layouts);
      });
  if (!ok) return fail(std::move(ok).error());
  return layouts;
}

Result<WindowLayouts> parse_window_layouts(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return fail(std::move(tree).error());
  return read_window_layouts(*tree);
}

Result<std::string> window_props_json(const WindowProps& props) {
  TextWriter w;
  write_props(w, props);
  return std::move(w).finish();
}

Result<std::string> window_layouts_json(const WindowLayouts& layouts) {
  TextWriter w;
  w.open();
  w.field("current", layouts.current);
  w.key("layouts");
  w.open();
  for (const auto& [id, layout] : layouts.layouts) {
    w.key(std::to_string(id));
    write_layout(w, layout);
  }
  w.close();
  w.close();
  return std::move(w).finish();
}

json::Value to_json_value(const WindowProps& p) {
  return json::Value{{"url", p.url},
                     {"title", p.title},
                     {"label", p.label},
                     {"x", p.x},
                     {"y", p.y},
                     {"width", p.width},
                     {"height", p.height},
                     {"decorations", p.decorations},
                     {"fullscreen", p.fullscreen},
                     {"visible", p.visible},
                     {"extra", p.extra}};
}

json::Value to_json_value(const WindowLayout& layout) {
  json::Value propses = json::Value::object();
  for (const auto& [label, props] : layout.propses) propses[label] = to_json_value(props);
  return json::Value{
      {"id", layout.id}, {"name", layout.name}, {"opened", layout.opened}, {"propses", std::move(propses)}};
}

std::string debug_text(const WindowProps& props) { return debug_props("WindowProps", props); }
std::string debug_text(const OptionalWindowProps& props) { return debug_props("OptionalWindowProps", props); }

}  // namespace quillon::plugins::window_manager
