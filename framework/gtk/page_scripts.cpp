#include "page_scripts.hpp"

#include <utility>

#include "quillon/framework/backend.hpp"
#include "quillon/framework/invoke.hpp"
#include "quillon/scripts.hpp"

namespace quillon::framework::gtk {
namespace {

// Whether the document is of the app origin and so is every frame around it.
// WebKit tells the web view nothing of the frame that posts a message, so the
// check runs in the document itself, before its own scripts: the listener's
// world is out of reach of page scripts, and an app page that a page of
// another origin frames stays a plain page, with neither the bridge nor any
// of our scripts. The address alone is not enough: a sandboxed frame of an
// app page has an app address but an opaque origin, which only `self.origin`
// shows.
// An expression: the file's closing newline is no part of it.
const std::string& app_framed_only() {
  static const std::string origin = "'" + std::string(kAppOrigin.substr(0, kAppOrigin.size() - 1)) + "'";
  static const std::string check = [] {
    std::string text = fill_script(scripts::app_framed_only, {{"__APP_ORIGIN__", origin}});
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }();
  return check;
}

// The text with which the listener fails a call whose reply carries no answer.
constexpr const char* kNoAnswer = "the call was dropped without an answer";

std::string bridge_listener_script() {
  return fill_script(scripts::bridge_listener, {
                                            {"__APP_FRAMED_ONLY__", app_framed_only()},
                                            {"__ANSWER_EVENT__", kAnswerEvent},
                                            {"__ANSWER_TAG_LENGTH__", std::to_string(kAnswerTag.size())},
                                            {"__ANSWER_TAG__", std::string(kAnswerTag)},
                                            {"__NO_ANSWER__", kNoAnswer},
                                        });
}

WebKitUserScript* app_script(const std::string& source, const char* world) {
  static const std::string pattern = std::string(kAppOrigin) + "*";
  const char* const allow_list[] = {pattern.c_str(), nullptr};
  if (world) {
    return webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr);
  }
  // A block, not a function: the script's own top-level declarations keep their meaning.
  const std::string guarded = "if (" + app_framed_only() + ") {\n" + source + "\n}\n";
  return webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
}

}  // namespace

std::vector<UserScriptPtr> make_scripts(const std::vector<std::string>& user_scripts) {
  std::vector<UserScriptPtr> scripts;
  scripts.emplace_back(app_script(bridge_listener_script(), kBridgeWorld));
  scripts.emplace_back(app_script(std::string(quillon::scripts::page_channel), nullptr));
  for (const auto& source : user_scripts) scripts.emplace_back(app_script(source, nullptr));
  return scripts;
}

}  // namespace quillon::framework::gtk
