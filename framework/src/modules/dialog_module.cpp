// Page module "dialog": message boxes and file dialogs of the calling window.
// A path the user picks becomes readable and writable for pages (fs module).
#include <algorithm>

#include "modules.hpp"

namespace quillon::framework::detail {

namespace {

Result<MessageDialog::Kind> read_kind(const Json& node) {
  auto text = json::read_string(node);
  if (!text) return quillon::fail(text.error());
  // Only these three exact lowercase words match; "notice" fails with a message listing the
  // accepted ones.
  if (*text == "info") return MessageDialog::Kind::Info;
  if (*text == "warning") return MessageDialog::Kind::Warning;
  if (*text == "error") return MessageDialog::Kind::Error;
  return quillon::fail(json::at(node, "unknown variant `" + *text + "`, expected one of `info`, `warning`, `error`"));
}

constexpr auto kDialogFilter = json::record<DialogFilter>("DialogFilter", json::field("name", &DialogFilter::name),
                                                          json::field("extensions", &DialogFilter::extensions));

Result<std::string> optional_title(const Args& args) {
  auto title = args.optional<std::string>("title");
  if (!title) return quillon::fail(title.error());
  // An absent title becomes an empty string, while a title of the wrong type is still an error.
  return title->value_or("");
}

Result<MessageDialog> read_message_dialog(const InvokeMessage& message, MessageDialog::Buttons buttons) {
  MessageDialog dialog;
  dialog.buttons = buttons;
  const Args args(message);
  auto text = args.get<std::string>("message");
  if (!text) return quillon::fail(text.error());
  dialog.message = std::move(*text);
  auto title = optional_title(args);
  if (!title) return quillon::fail(title.error());
  dialog.title = std::move(*title);
  auto kind = args.optional("kind", read_kind);
  if (!kind) return quillon::fail(kind.error());
  // Kind is optional and defaults to Info; the message text is the only required argument.
  dialog.kind = kind->value_or(MessageDialog::Kind::Info);
  return dialog;
}

Result<FileDialog> read_file_dialog(const InvokeMessage& message, FileDialog::Mode mode) {
  FileDialog dialog;
  dialog.mode = mode;
  const Args args(message);
  auto title = optional_title(args);
  if (!title) return quillon::fail(title.error());
  dialog.title = std::move(*title);
  // directory and multiple are read only for Open dialogs; a Save dialog leaves them at
  // FileDialog's defaults even if sent.
  if (mode == FileDialog::Mode::Open) {
    auto directory = flag_arg(args, "directory");
    if (!directory) return quillon::fail(directory.error());
    dialog.directory = *directory;
    auto multiple = flag_arg(args, "multiple");
    if (!multiple) return quillon::fail(multiple.error());
    dialog.multiple = *multiple;
  }
  auto filters = args.optional("filters", json::ListForm<decltype(kDialogFilter)>{kDialogFilter});
  if (!filters) return quillon::fail(filters.error());
  // Absent filters mean an empty list; a present list must match the DialogFilter shape with name
  // and extensions.
  dialog.filters = filters->value_or(std::vector<DialogFilter>{});
  auto default_path = args.optional<std::string>("defaultPath");
  if (!default_path) return quillon::fail(default_path.error());
  // Kept optional rather than defaulted, so an unset path stays distinguishable from an empty one.
  dialog.default_path = std::move(*default_path);
  return dialog;
}

// The desktop's dialogs for a window that still exists; otherwise the call is
// answered here.
DialogService* dialogs_for(AppCore& core, const Invoke& invoke) {
  // Desktop support is checked before the window; either failure rejects the call here, so callers
  // just return on null.
  DialogService* dialogs = core.backend().dialogs();
  if (!dialogs) {
    invoke.resolver.reject("dialogs are not available on this desktop");
  } else if (!invoke.window.backend().alive()) {
    invoke.resolver.reject("the window is closed");
    return nullptr;
  }
  return dialogs;
}

template <FileDialog::Mode mode>
void show_file_dialog(const Invoke& invoke, AppCore& core) {
  auto dialog = read_file_dialog(invoke.message, mode);
  if (!dialog) return invoke.resolver.reject(dialog.error());
  DialogService* dialogs = dialogs_for(core, invoke);
  if (!dialogs) return;
  // The flag is copied out so the callback doesn't need the dialog after show_file_dialog returns.
  const bool several = dialog->multiple;
  // The callback holds a strong reference to the core, keeping it alive until the dialog answers.
  dialogs->show_file_dialog(invoke.window.backend(), *dialog,
                            [core = core.shared_from_this(), resolver = invoke.resolver,
                             several](std::optional<std::vector<std::string>> picked) {
                              // A cancelled dialog or an empty pick answers null and grants no
                              // paths.
                              if (!picked || picked->empty()) return resolver.resolve(nullptr);
                              // Paths are granted before the page is answered, so a file call the
                              // page makes right after the answer already sees them.
                              allow_picked_paths(*core, *picked);
                              // With multiple, the page gets an array of every path; otherwise
                              // only the first path as a string.
                              resolver.resolve(several ? Json(*picked) : Json(picked->front()));
                            });
}

template <MessageDialog::Buttons buttons>
void show_message_box(const Invoke& invoke, AppCore& core) {
  auto dialog = read_message_dialog(invoke.message, buttons);
  if (!dialog) return invoke.resolver.reject(dialog.error());
  DialogService* dialogs = dialogs_for(core, invoke);
  if (!dialogs) return;
  // A box with one button has no answer to give.
  constexpr bool answers = buttons != MessageDialog::Buttons::Ok;
  dialogs->show_message(invoke.window.backend(), *dialog, [resolver = invoke.resolver](bool yes) {
    // Ok boxes answer null; YesNo and OkCancel boxes answer true or false.
    resolver.resolve(answers ? Json(yes) : Json(nullptr));
  });
}

// One template instance per mode or button set: "ask" shows Yes/No, "confirm" shows Ok/Cancel,
// "message" only Ok.
const Commands<AppCore&> kDialogCommands = {
    {"open", on_main(show_file_dialog<FileDialog::Mode::Open>)},
    {"save", on_main(show_file_dialog<FileDialog::Mode::Save>)},
    {"message", on_main(show_message_box<MessageDialog::Buttons::Ok>)},
    {"ask", on_main(show_message_box<MessageDialog::Buttons::YesNo>)},
    {"confirm", on_main(show_message_box<MessageDialog::Buttons::OkCancel>)},
};

}  // namespace

void dialog_module(AppCore& core, Invoke& invoke) { kDialogCommands.dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
