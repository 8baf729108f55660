// Page module "clipboard": text on the desktop's clipboard.
#include "modules.hpp"

namespace quillon::framework::detail {

void clipboard_module(AppCore& core, Invoke& invoke) {
  const auto& message = invoke.message;
  const auto& resolver = invoke.resolver;
  if (message.command != "write_text" && message.command != "read_text") {
    return resolver.reject(command_not_found_text(message.command));
  }
  std::optional<std::string> text;
  if (message.command == "write_text") {
    auto given = arg_string(message, "text");
    if (!given) return resolver.reject(given.error());
    text = std::move(*given);
  }
  ClipboardService* clipboard = core.backend().clipboard();
  if (!clipboard) return resolver.reject("the clipboard is not available on this desktop");
  if (text) {
    clipboard->write_text(*text);
    return resolver.resolve(nullptr);
  }
  clipboard->read_text([resolver](std::optional<std::string> read) {
    resolver.resolve(read ? Json(std::move(*read)) : Json(nullptr));
  });
}

const char* const kClipboardPageApi = R"JS(function (invoke) {
  return {
    writeText: function (text) { return invoke("plugin:clipboard|write_text", { text: text }); },
    readText: function () { return invoke("plugin:clipboard|read_text"); }
  };
})JS";

}  // namespace quillon::framework::detail
