#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"

namespace quillon::framework::gtk {

using UserScriptPtr = RefPtr<WebKitUserScript, webkit_user_script_unref>;

// The message handler lives in a script world of its own, so only our
// listener, injected into app-origin documents alone, can reach it: a frame of
// another origin inside an app page finds no host channel at all. Each message
// comes back with its answer through the handler's reply, and the listener
// hands that to the page as an event of the page's own document.
inline constexpr const char* kBridgeWorld = "quillon";

// What the shell puts before each answer text in a reply's error message
// (WebWindow::answer says why answers travel there): WebKit rejects with texts
// of its own too, and none of them starts with this.
inline constexpr std::string_view kAnswerTag = "quillon-answer:";

// The user scripts every webview starts with: the host channel, then the
// application's scripts, all limited to app-origin documents.
std::vector<UserScriptPtr> make_scripts(const std::vector<std::string>& user_scripts);

}  // namespace quillon::framework::gtk
