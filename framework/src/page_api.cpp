#include <utility>
#include <vector>

#include "modules/modules.hpp"
#include "quillon/scripts.hpp"

namespace quillon::framework::detail {

namespace {

// The helper object of a page module on window.__shell__.
std::string module(std::string_view name, const char* helper) {
  return "    " + std::string(name) + ": Object.freeze((" + helper + ")(invoke)),\n";
}

// `text` with every placeholder replaced by its value.
std::string fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string result(text);
  for (const auto& [placeholder, value] : values) {
    for (auto at = result.find(placeholder); at != std::string::npos; at = result.find(placeholder, at + value.size())) {
      result.replace(at, placeholder.size(), value);
    }
  }
  return result;
}

}  // namespace

// window.__shell__: the page side of commands and events. Injected first, so
// the message-posting global (window.__shell_post__) it calls comes later.
const std::string kPageApiScript = fill(scripts::page_api, {
    {"__CALLBACK_ID__", callback_name("id")},
    {"__ANSWER_EVENT__", kAnswerEvent},
    // A comment in the file, so that it stays JavaScript: the module lines
    // take its line, and a blank line stays after them.
    {"    /*__MODULE_HELPERS__*/\n",
     module("path", kPathPageApi) + module("fs", kFsPageApi) + module("dialog", kDialogPageApi) +
         module("notification", kNotificationPageApi) + module("globalShortcut", kGlobalShortcutPageApi) +
         module("clipboard", kClipboardPageApi) + "\n"},
});

}  // namespace quillon::framework::detail
