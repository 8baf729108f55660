/*
 * Converts the layout records to and from JSON through declarative descriptors. Each record type
 * gets a json::record of its fields, and custom forms add finite-only geometry, props maps keyed
 * by label and layout maps keyed by decimal id. Reading a document descends kWindowLayouts,
 * LayoutsForm, kWindowLayout, PropsesForm and kWindowProps in turn, and the first failing field
 * ends the read with its error. The public functions are thin wrappers that pick a descriptor and
 * ask it for a read, text, value or debug string.
 */
#include "records.hpp"

#include <cmath>
#include <utility>

#include "quillon/support/record.hpp"

namespace quillon::plugins::window_manager {

namespace {

using json::Node;
using json::Presence;

// Geometry must stay finite whatever built the node.
struct Geometry : json::F64Form {
  // Errors from read_f64 pass through unchanged; a number that reads but is NaN or infinite
  // becomes a failure at that node whose message includes the value.
  template <class N>
  Result<double> read(const N& node) const {
    auto value = json::read_f64(node);
    if (value && !std::isfinite(*value)) {
      return fail(json::at(node, "invalid value: floating point `" + json::number(*value) + "`, expected a finite f64"));
    }
    return value;
  }
};

// The eleven fields of both props records; in OptionalWindowProps every one
// may be absent or null.
template <class Props>
constexpr auto props_record(std::string_view name) {
  // Only fullscreen and extra carry Presence::Defaulted; x, y, width and height go through
  // Geometry, so both records refuse non-finite coordinates.
  return json::record<Props>(name, json::field("url", &Props::url), json::field("title", &Props::title),
                             json::field("label", &Props::label), json::field<Geometry>("x", &Props::x),
                             json::field<Geometry>("y", &Props::y), json::field<Geometry>("width", &Props::width),
                             json::field<Geometry>("height", &Props::height),
                             json::field("decorations", &Props::decorations),
                             json::field("fullscreen", &Props::fullscreen, Presence::Defaulted),
                             json::field("visible", &Props::visible),
                             json::field("extra", &Props::extra, Presence::Defaulted));
}

constexpr auto kWindowProps = props_record<WindowProps>("WindowProps");
constexpr auto kOptionalWindowProps = props_record<OptionalWindowProps>("OptionalWindowProps");

Status expect_map(const Node& node) {
  if (node.kind == Node::Kind::Object) return {};
  return fail(json::at(node, json::invalid_type(node, "a map")));
}

// Window props by label; a label given twice keeps its later entry.
struct PropsesForm {
  // A non-object fails first, then the first invalid member fails the whole map. The key and the
  // record's own label field are stored side by side, and nothing here checks that they match.
  Result<Propses> read(const Node& node) const {
    if (auto ok = expect_map(node); !ok) return fail(ok.error());
    Propses propses;
    for (const auto& [label, value] : node.members) {
      auto props = kWindowProps.read(value);
      if (!props) return fail(std::move(props).error());
      propses.insert_or_assign(label, std::move(props).value());
    }
    return propses;
  }
  void write(json::TextWriter& w, const Propses& propses) const {
    w.open();
    for (const auto& [label, props] : propses) {
      w.key(label);
      kWindowProps.write(w, props);
    }
    w.close();
  }
  json::Value value(const Propses& propses) const {
    json::Value out = json::Value::object();
    for (const auto& [label, props] : propses) out[label] = kWindowProps.value(props);
    return out;
  }
};

constexpr auto kWindowLayout = json::record<WindowLayout>(
    "WindowLayout", json::field("id", &WindowLayout::id), json::field("name", &WindowLayout::name),
    json::field("opened", &WindowLayout::opened, Presence::Defaulted),
    json::field<PropsesForm>("propses", &WindowLayout::propses));

// A layouts key: a plain decimal number that fits in 32 bits.
std::optional<std::uint32_t> parse_layout_id(std::string_view key) {
  // Rejects the empty key, keys over ten characters and leading zeros other than the key "0":
  // "007" fails while "0" passes. Ten digits stay below 10^10, so the 64-bit sum cannot overflow
  // before the range check: "4294967295" passes and "4294967296" fails there.
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Layouts by id, the id written as a decimal key; an id given twice keeps its
// later entry.
struct LayoutsForm {
  using Layouts = std::map<std::uint32_t, WindowLayout>;
  // The key gives the map's id; the layout's own id field is read separately and is not compared
  // with it. A bad key fails at the value's node, with the key quoted in the message.
  Result<Layouts> read(const Node& node) const {
    if (auto ok = expect_map(node); !ok) return fail(ok.error());
    Layouts layouts;
    for (const auto& [key, value] : node.members) {
      const auto id = parse_layout_id(key);
      if (!id) return fail(json::at(value, "invalid value: string " + json::quote(key) + ", expected u32"));
      auto layout = kWindowLayout.read(value);
      if (!layout) return fail(std::move(layout).error());
      layouts.insert_or_assign(*id, std::move(layout).value());
    }
    return layouts;
  }
  void write(json::TextWriter& w, const Layouts& layouts) const {
    w.open();
    for (const auto& [id, layout] : layouts) {
      // std::to_string writes no leading zero or sign, so every written key parses back through
      // parse_layout_id.
      w.key(std::to_string(id));
      kWindowLayout.write(w, layout);
    }
    w.close();
  }
};

constexpr auto kWindowLayouts =
    json::record<WindowLayouts>("WindowLayouts", json::field("current", &WindowLayouts::current),
                                json::field<LayoutsForm>("layouts", &WindowLayouts::layouts));

}  // namespace

// One layout, id 1, marked current and opened but holding no windows. Because its props are empty,
// prepare_current_layout replaces them with one default window on the next restore.
WindowLayouts default_window_layouts() {
  WindowLayouts layouts;
  layouts.current = 1;
  layouts.layouts.emplace(1, WindowLayout{.id = 1, .name = "builtin", .opened = true, .propses = {}});
  return layouts;
}

Result<WindowProps> read_window_props(const json::Value& value) { return kWindowProps.read(value); }

Result<OptionalWindowProps> read_optional_window_props(const json::Value& value) {
  return kOptionalWindowProps.read(value);
}

Result<WindowLayouts> parse_window_layouts(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return fail(std::move(tree).error());
  return kWindowLayouts.read(*tree);
}

Result<std::string> window_props_json(const WindowProps& props) { return kWindowProps.text(props); }

Result<std::string> window_layouts_json(const WindowLayouts& layouts) { return kWindowLayouts.text(layouts); }

json::Value to_json_value(const WindowProps& props) { return kWindowProps.value(props); }

json::Value to_json_value(const WindowLayout& layout) { return kWindowLayout.value(layout); }

std::string debug_text(const WindowProps& props) { return kWindowProps.debug(props); }
std::string debug_text(const OptionalWindowProps& props) { return kOptionalWindowProps.debug(props); }

}  // namespace quillon::plugins::window_manager
