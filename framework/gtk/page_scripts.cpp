#include "page_scripts.hpp"

#include "quillon/framework/backend.hpp"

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
const std::string& app_framed_only() {
  static const std::string origin = "'" + std::string(kAppOrigin.substr(0, kAppOrigin.size() - 1)) + "'";
  static const std::string check = "(() => { const a = location.ancestorOrigins; if (location.origin !== " + origin +
                                   " || self.origin !== " + origin +
                                   ") return false; for (let i = 0; i < a.length; i++) if (a[i] !== " + origin +
                                   ") return false; return true; })()";
  return check;
}

constexpr const char* kPageChannelScript = R"js((() => {
  const post = (text) => {
    document.dispatchEvent(new CustomEvent("__quillon_ipc__", { detail: String(text) }));
  };
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({ postMessage: post }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

// The text with which the listener fails a call whose reply carries no answer.
constexpr const char* kNoAnswer = "the call was dropped without an answer";

std::string bridge_listener_script() {
  return "(() => {\n  if (!" + app_framed_only() + R"js() return;
  const handler = window.webkit.messageHandlers.ipc;
  const answer = (text) => document.dispatchEvent(new CustomEvent(")js" +
         kAnswerEvent + R"js(", { detail: text }));
  let warned = false;
  // Hands the outcome of one posted message to the page. An answer comes back
  // as the reply's error message, marked with the tag, which is stripped here.
  // Anything else carries no answer: WebKit resolves a reply that was given
  // back unanswered with undefined, and rejects with an error of its own when
  // it cannot deliver the message. The call of such a message fails, rather
  // than waiting for ever, and the first such reply of the document is logged
  // in its console: the shell's log is reached only through this same bridge.
  const deliver = (message, reply) => {
    if (reply instanceof Error && reply.message.startsWith(")js" +
         std::string(kAnswerTag) + R"js(")) {
      answer(reply.message.slice()js" + std::to_string(kAnswerTag.size()) + R"js());
      return;
    }
    if (!warned) {
      warned = true;
      console.warn("A reply of the shell carried no answer (later ones are not reported):", reply);
    }
    let call;
    try {
      call = JSON.parse(message);
    } catch (e) {
      return;  // no invoke message: no call waits for it
    }
    if (call !== null && typeof call === "object" && Number.isInteger(call.error)) {
      answer(JSON.stringify([call.error, ")js" + kNoAnswer + R"js("]));
    }
  };
  document.addEventListener("__quillon_ipc__", (event) => {
    if (typeof event.detail !== "string") return;
    const message = event.detail;
    handler.postMessage(message).then((reply) => deliver(message, reply), (reply) => deliver(message, reply));
  });
})();
)js";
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
  scripts.emplace_back(app_script(kPageChannelScript, nullptr));
  for (const auto& source : user_scripts) scripts.emplace_back(app_script(source, nullptr));
  return scripts;
}

}  // namespace quillon::framework::gtk
