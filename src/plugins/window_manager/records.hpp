#pragma once
// The layout records and their JSON text, JSON value and debug forms.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quillon/support/json.hpp"
#include "quillon/support/result.hpp"

namespace quillon::plugins::window_manager {

struct WindowProps {
  std::string url;
  std::string title;
  std::string label;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool decorations = false;
  bool fullscreen = false;
  bool visible = false;
  std::string extra;

  bool operator==(const WindowProps&) const = default;
};

struct OptionalWindowProps {
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> label;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<bool> decorations;
  std::optional<bool> fullscreen;
  std::optional<bool> visible;
  std::optional<std::string> extra;
};

// Keyed by label; ascending order keeps the written file stable.
using Propses = std::map<std::string, WindowProps>;

struct WindowLayout {
  std::uint32_t id = 0;
  std::string name;
  bool opened = false;
  Propses propses;

  bool operator==(const WindowLayout&) const = default;
};

struct WindowLayouts {
  std::uint32_t current = 0;
  std::map<std::uint32_t, WindowLayout> layouts;

  bool operator==(const WindowLayouts&) const = default;
};

WindowLayouts default_window_layouts();

// Readers. The error is the JSON reader's message.
Result<WindowProps> read_window_props(const json::Value& value);
Result<OptionalWindowProps> read_optional_window_props(const json::Value& value);
// One whole document of text.
Result<WindowLayouts> parse_window_layouts(std::string_view text);

// Compact JSON text in field order. Fails (with the writer's message) only
// for text fields that are not valid UTF-8.
Result<std::string> window_props_json(const WindowProps& props);
Result<std::string> window_layouts_json(const WindowLayouts& layouts);

// JSON values: keys in ascending byte order when written.
json::Value to_json_value(const WindowProps& props);
json::Value to_json_value(const WindowLayout& layout);

std::string debug_text(const WindowProps& props);
std::string debug_text(const OptionalWindowProps& props);

}  // namespace quillon::plugins::window_manager
