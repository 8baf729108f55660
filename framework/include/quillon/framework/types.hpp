#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillon/support/json.hpp"
#include "quillon/support/result.hpp"

namespace quillon::framework {

using Json = quillon::json::Value;

// A page's callback id: its function is a window property (callback_name),
// or one that its page API keeps for itself.
using CallbackId = std::uint32_t;

// A failed framework operation; `message` is its display text.
struct Error {
  std::string message;
};
// What a framework operation gives: its value, or an Error to show. Named
// apart from support's Result, whose error is plain text.
template <class T>
using Outcome = quillon::Result<T, Error>;

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
struct LogicalPosition {
  double x = 0, y = 0;
};
struct LogicalSize {
  double width = 0, height = 0;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// The edge or corner of a window that a resize drag moves.
enum class ResizeEdge { Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };
inline constexpr ResizeEdge kResizeEdges[] = {
    ResizeEdge::Top,     ResizeEdge::Bottom,   ResizeEdge::Left,       ResizeEdge::Right,
    ResizeEdge::TopLeft, ResizeEdge::TopRight, ResizeEdge::BottomLeft, ResizeEdge::BottomRight};
// "top", "bottom", "left", "right", "top-left", "top-right", "bottom-left",
// "bottom-right": the names pages use.
std::string_view edge_name(ResizeEdge edge);

// Window events delivered to handlers on the main thread.
struct Resized { PhysicalSize size; };            // new inner size
struct Moved { PhysicalPosition position; };      // new outer position
struct CloseRequested {};
struct Destroyed {};
struct Focused { bool focused; };
struct ScaleFactorChanged { double scale_factor; PhysicalSize new_inner_size; };
struct ThemeChanged {};
using WindowEvent = std::variant<Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged, ThemeChanged>;

// A payload already written as JSON text, for records whose members must keep
// their own order (a Json value sorts its keys).
struct JsonText {
  std::string text;
};

// What the page-load hook learns about a finished load.
struct PageLoadPayload {
  std::string url;
};
// "PageLoadPayload { url: \"...\" }"
std::string debug_text(const PageLoadPayload& payload);

// How a window is built. `page` is a path of the embedded assets, served from
// the app origin ("frame.html", "update.html?version=1").
// Every member has an initialiser, so a configuration names only what it sets.
struct WindowConfig {
  std::string label{};
  std::string page{};
  std::string title{};
  std::optional<LogicalPosition> position{};  // outer top-left corner
  std::optional<LogicalSize> inner_size{};
  std::optional<LogicalSize> min_inner_size{};
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool fullscreen = false;
};

// Event names may hold letters and digits (Unicode) and '-', '/', ':', '_'.
bool valid_event_name(std::string_view name);

}  // namespace quillon::framework
