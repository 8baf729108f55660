// Page module "clipboard": text on the desktop's clipboard.
#include "modules.hpp"

namespace quillon::framework::detail {

namespace {

const char* const kNoClipboard = "the clipboard is not available on this desktop";

Result<void> write_text(const Invoke& invoke, AppCore& core) {
  // A missing or non-string text is rejected before the clipboard is checked.
  auto text = Args(invoke.message).get<std::string>("text");
  if (!text) return quillon::fail(text.error());
  // Availability is asked on every call, since clipboard() may return null on a desktop without
  // one.
  ClipboardService* clipboard = core.backend().clipboard();
  if (!clipboard) return quillon::fail(kNoClipboard);
  clipboard->write_text(*text);
  return {};
}

// Answered when the desktop hands the text over.
void read_text(const Invoke& invoke, AppCore& core) {
  ClipboardService* clipboard = core.backend().clipboard();
  if (!clipboard) return invoke.resolver.reject(kNoClipboard);
  // The resolver is copied into the callback, so the answer can come after this function returns;
  // no text answers null.
  clipboard->read_text([resolver = invoke.resolver](std::optional<std::string> read) {
    resolver.resolve(read ? Json(std::move(*read)) : Json(nullptr));
  });
}

const Commands<AppCore&> kClipboardCommands = {{"write_text", on_main(write_text)}, {"read_text", on_main(read_text)}};

}  // namespace

void clipboard_module(AppCore& core, Invoke& invoke) { kClipboardCommands.dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
