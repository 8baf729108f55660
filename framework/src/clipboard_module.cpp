// Page module "clipboard": text on the desktop's clipboard.
#include "modules.hpp"

namespace quillon::framework::detail {

namespace {

// Returns null when the backend has no clipboard service. The rejection has already been sent by
// then, so callers only return.
ClipboardService* clipboard_of(AppCore& core, const Resolver& resolver) {
  ClipboardService* clipboard = core.backend().clipboard();
  if (!clipboard) resolver.reject("the clipboard is not available on this desktop");
  return clipboard;
}

void write_text(Invoke invoke, AppCore& core) {
  auto text = arg_string(invoke.message, "text");
  // The argument is checked first, so a missing text rejects with the argument error even on a
  // desktop without a clipboard.
  if (!text) return invoke.resolver.reject(text.error());
  ClipboardService* clipboard = clipboard_of(core, invoke.resolver);
  if (!clipboard) return;
  clipboard->write_text(*text);
  invoke.resolver.resolve(nullptr);
}

void read_text(Invoke invoke, AppCore& core) {
  ClipboardService* clipboard = clipboard_of(core, invoke.resolver);
  if (!clipboard) return;
  // The read is asynchronous, so the resolver is copied into the callback. A failed or empty read
  // resolves with null rather than rejecting.
  clipboard->read_text([resolver = invoke.resolver](std::optional<std::string> read) {
    resolver.resolve(read ? Json(std::move(*read)) : Json(nullptr));
  });
}

const CommandTable<void(Invoke, AppCore&)> kClipboardCommands = {{"write_text", write_text}, {"read_text", read_text}};

}  // namespace

void clipboard_module(AppCore& core, Invoke& invoke) { kClipboardCommands.dispatch(std::move(invoke), core); }

// A page-side factory: given the page's invoke function, it returns an object whose two methods
// send the matching clipboard commands.
const char* const kClipboardPageApi = R"JS(function (invoke) {
  return {
    writeText: function (text) { return invoke("plugin:clipboard|write_text", { text: text }); },
    readText: function () { return invoke("plugin:clipboard|read_text"); }
  };
})JS";

}  // namespace quillon::framework::detail
