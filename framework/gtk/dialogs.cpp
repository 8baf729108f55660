// Message boxes and file choosers of GTK, modal over the calling window and
// answered through their "response" signal, so no nested main loop runs.
#include <filesystem>

#include "desktop.hpp"
#include "quillon/framework/gtk.hpp"
#include "web_window.hpp"

namespace quillon::framework::gtk {
namespace {

using Response = std::function<void(GtkDialog*, int)>;

// The handler is heap-held for the connection, and the closure's destroy notify deletes it when
// the connection goes away with the dialog.
void connect_response(GtkWidget* dialog, Response handler) {
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) { (*static_cast<Response*>(data))(d, response); }),
      new Response(std::move(handler)), [](gpointer data, GClosure*) { delete static_cast<Response*>(data); },
      GConnectFlags(0));
}

// A parent that is not a WebWindow gives a null owner, and the dialog then shows without a
// transient parent.
GtkWindow* owner_of(WindowBackend& parent) {
  auto* window = dynamic_cast<WebWindow*>(&parent);
  return window ? window->gtk_window() : nullptr;
}

// A directory opens the chooser in it. When saving, a file path fills folder and name, so
// "/home/u/notes.txt" opens /home/u with "notes.txt". When opening, the file is preselected. The
// error_code makes a missing path count as not a directory instead of throwing.
void start_at(GtkFileChooser* chooser, const std::filesystem::path& path, bool save) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  const GStringListPtr names(gtk_file_chooser_get_filenames(chooser));
  for (GSList* name = names.get(); name; name = name->next) paths.emplace_back(static_cast<const char*>(name->data));
  return paths;
}

class GtkDialogs final : public DialogService {
 public:
  void show_message(WindowBackend& parent, const MessageDialog& box, std::function<void(bool)> done) override {
    // Indexed by casting box.kind and box.buttons, so these tables follow the enumerators' order,
    // and a new enumerator needs an entry here.
    static constexpr GtkMessageType kinds[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR};
    static constexpr GtkButtonsType buttons[] = {GTK_BUTTONS_OK, GTK_BUTTONS_YES_NO, GTK_BUTTONS_OK_CANCEL};
    GtkWidget* dialog = gtk_message_dialog_new(
        owner_of(parent), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        kinds[static_cast<int>(box.kind)], buttons[static_cast<int>(box.buttons)], "%s", box.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    // Enter picks Yes for a yes/no box and OK otherwise.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), box.buttons == MessageDialog::Buttons::YesNo
                                                            ? GTK_RESPONSE_YES
                                                            : GTK_RESPONSE_OK);
    connect_response(dialog, [done = std::move(done)](GtkDialog* d, int response) {
      gtk_widget_destroy(GTK_WIDGET(d));
      // Only OK and Yes count as true; Cancel, No, Escape and closing the window give false.
      done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    });
    gtk_widget_show(dialog);
  }

  void show_file_dialog(WindowBackend& parent, const FileDialog& request,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    const bool save = request.mode == FileDialog::Mode::Save;
    // Save wins over the directory flag; folder selection applies only to open requests.
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(request.title.c_str(), owner_of(parent), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Multiple selection is allowed only when opening.
    gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    for (const auto& filter : request.filters) {
      GtkFileFilter* files = gtk_file_filter_new();
      gtk_file_filter_set_name(files, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        // An extension "txt" becomes the pattern "*.txt", while "*" alone matches every file.
        gtk_file_filter_add_pattern(files, extension == "*" ? "*" : ("*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(chooser, files);
    }
    if (request.default_path) start_at(chooser, *request.default_path, save);
    connect_response(dialog, [done = std::move(done)](GtkDialog* d, int response) {
      std::optional<std::vector<std::string>> picked;
      // The file names are read before the dialog is destroyed, because they go with the widget.
      if (response == GTK_RESPONSE_ACCEPT) picked = chosen_files(GTK_FILE_CHOOSER(d));
      gtk_widget_destroy(GTK_WIDGET(d));
      done(std::move(picked));
    });
    gtk_widget_show(dialog);
  }
};

}  // namespace

std::unique_ptr<DialogService> make_dialogs() { return std::make_unique<GtkDialogs>(); }

void show_error_box(const std::string& title, const std::string& text, const std::string& detail) {
  // Works without the backend: it starts GTK itself and shows nothing when no display opens.
  // gtk_dialog_run then blocks in a nested loop until the box is closed.
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace quillon::framework::gtk
