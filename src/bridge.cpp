#include "bridge.hpp"

namespace quillon::bridge {

// The page-side API posts every invoke message through window.__shell_post__.
// A top-level document posts on its own channel. A frame posts on its
// parent's, so the answer arrives in the parent document as a call of its
// window callback "_" + id: the frame parks a forwarding callback under each
// of its two ids on the parent; whichever fires first removes both and hands
// the result to the frame's own callback.
const std::string kRelayScript = R"js(
Object.defineProperty(window, '__shell_post__', {
  value: function (message) {
    if (window.frameElement === null) {
      window.ipc.postMessage(JSON.stringify(message));
      return;
    }
    const callback = message.callback;
    const error = message.error;
    for (const id of [callback, error]) {
      Object.defineProperty(window.parent, )js" + framework::callback_name("id") + R"js(, {
        value: function (result) {
          delete window.parent[)js" + framework::callback_name("error") + R"js(];
          delete window.parent[)js" + framework::callback_name("callback") + R"js(];
          return window[)js" + framework::callback_name("id") + R"js(](result);
        },
        writable: false,
        configurable: true
      });
    }
    window.parent.ipc.postMessage(JSON.stringify(message));
  },
  writable: false,
  configurable: false
});
)js";

void invoke_responder(framework::Window window, framework::InvokeResponse response, framework::CallbackId callback,
                      framework::CallbackId error) {
  framework::answer_call(std::move(window), std::move(response), callback, error);
}

}  // namespace quillon::bridge
