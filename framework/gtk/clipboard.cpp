// The desktop's clipboard through GTK; a read is answered when the owner of
// the clipboard has sent its text, without a nested main loop.
#include <gtk/gtk.h>

#include "desktop.hpp"

namespace quillon::framework::gtk {
namespace {

using TextDone = std::function<void(std::optional<std::string>)>;

GtkClipboard* desktop_clipboard() {
  return gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
}

class GtkClipboardService final : public ClipboardService {
 public:
  void write_text(const std::string& text) override {
    gtk_clipboard_set_text(desktop_clipboard(), text.data(), static_cast<gint>(text.size()));
  }

  void read_text(TextDone done) override {
    gtk_clipboard_request_text(
        desktop_clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          const std::unique_ptr<TextDone> done(static_cast<TextDone*>(data));
          (*done)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new TextDone(std::move(done)));
  }
};

}  // namespace

std::unique_ptr<ClipboardService> make_clipboard() { return std::make_unique<GtkClipboardService>(); }

}  // namespace quillon::framework::gtk
