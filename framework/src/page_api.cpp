#include <utility>
#include <vector>

#include "modules/modules.hpp"
#include "quillon/scripts.hpp"

namespace quillon::framework::detail {

namespace {

// The helper object of a page module on window.__shell__. `helper` is the
// module's script (scripts/<module>_module.js): a parenthesised function that
// takes the page API's invoke and returns the helper object.
std::string module(std::string_view name, std::string_view helper) {
  if (helper.ends_with('\n')) helper.remove_suffix(1);
  return "    " + std::string(name) + ": Object.freeze(" + std::string(helper) + "(invoke)),\n";
}

}  // namespace

// window.__shell__: the page side of commands and events. Injected first, so
// the message-posting global (window.__shell_post__) it calls comes later.
const std::string kPageApiScript = fill_script(scripts::page_api, {
    {"__CALLBACK_ID__", callback_name("id")},
    {"__ANSWER_EVENT__", kAnswerEvent},
    // A comment in the file, so that it stays JavaScript: the module lines
    // take its line, and a blank line stays after them.
    {"    /*__MODULE_HELPERS__*/\n",
     module("path", scripts::path_module) + module("fs", scripts::fs_module) +
         module("dialog", scripts::dialog_module) + module("notification", scripts::notification_module) +
         module("globalShortcut", scripts::global_shortcut_module) + module("clipboard", scripts::clipboard_module) +
         "\n"},
});

}  // namespace quillon::framework::detail
