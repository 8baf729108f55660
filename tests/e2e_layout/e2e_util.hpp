#pragma once
// What the window layout end-to-end tests share: the shells under test,
// windows.json as JSON, and mouse actions of xdotool.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon/testing/e2e.hpp"

namespace quillon::e2e_layout {

using Json = nlohmann::json;

inline testing::ShellOptions shell_options(const char* executable, const char* identifier) {
  testing::ShellOptions options;
  options.executable = executable;
  options.identifier = identifier;
  return options;
}
inline testing::ShellOptions layout_shell() { return shell_options(E2E_LAYOUT_SHELL, E2E_LAYOUT_IDENTIFIER); }
inline testing::ShellOptions links_shell() { return shell_options(E2E_LINKS_SHELL, E2E_LINKS_IDENTIFIER); }
inline testing::ShellOptions window_shell() { return shell_options(E2E_WINDOW_SHELL, E2E_WINDOW_IDENTIFIER); }

// windows.json parsed; null while it is missing, empty or partly written.
inline Json windows_json(const testing::ShellProcess& shell) {
  Json doc = Json::parse(shell.read_app_file("windows.json"), nullptr, false);
  return doc.is_discarded() ? Json() : doc;
}

// The saved props of the current layout (an object keyed by label), or null.
inline Json propses(const testing::ShellProcess& shell) {
  const Json doc = windows_json(shell);
  if (!doc.is_object()) return Json();
  const std::string current = std::to_string(doc.value("current", 0));
  if (!doc["layouts"].contains(current)) return Json();
  return doc["layouts"][current]["propses"];
}

// Visible windows of the shell process that have a title (the toolkit's
// helper windows have none).
inline std::vector<std::string> shell_windows(const testing::ShellProcess& shell) {
  auto pid = shell.pid();
  if (!pid) return {};
  return testing::xdo::search(".+", *pid);
}

// Moves the pointer to (x, y) of the window and clicks `button` there.
inline ::testing::AssertionResult click(const std::string& window, int x, int y, int button = 1) {
  if (testing::xdo::click(window, x, y, button)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xdotool failed clicking window " << window << " at " << x << "," << y;
}

// The rest of the last app.log line after `marker`; empty when no line has it.
inline std::string last_log_line(const testing::ShellProcess& shell, const std::string& marker) {
  const auto tails = shell.log_tails(marker);
  return tails.empty() ? "" : tails.back();
}

// How many lines of app.log contain `text`.
inline std::size_t log_count(const testing::ShellProcess& shell, const std::string& text) {
  return shell.log_tails(text).size();
}

}  // namespace quillon::e2e_layout
