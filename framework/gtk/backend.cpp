/*
 * Implements the GTK/WebKit window backend. init sets up the toolkit, a shared web context whose
 * app: scheme is served by an AssetServer, and the scripts; build_window and prepare_spare_view
 * then build views from that shared WebShared state. Jobs from other threads reach the GLib main
 * loop through a Dispatcher, and run drives that loop. quit either leaves a running loop or makes
 * the next run return at once. Global shortcuts are translated to the X11 hot-key binder's form,
 * checked and bound, and the destructor unbinds every bound string.
 */
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include "accelerator.hpp"
#include "asset_server.hpp"
#include "desktop.hpp"
#include "dispatcher.hpp"
#include "downloads.hpp"
#include "glib_log.hpp"
#include "glib_ptr.hpp"
#include "quillon/framework/gtk.hpp"
#include "quillon/platform/paths.hpp"
#include "quillon/support/log.hpp"
#include "web_window.hpp"

namespace quillon::framework::gtk {
namespace {

// The default icon of the toolkit is the icon of every window built after it
// is set, the message boxes included.
void set_window_icon(std::span<const unsigned char> png) {
  // An empty image leaves the toolkit's default icon unchanged.
  if (png.empty()) return;
  const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GError* raw = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw);
  // A loader is closed also after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
  // Whichever error was set is wrapped here, so it is freed on every path.
  const GErrorPtr error(raw);
  if (written && closed) {
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  } else {
    QLOG_WARN(log::target("quillon::framework::gtk"), "The window icon does not decode: {}",
              error->message);
  }
}

// The hot-key binder compares a press with Shift taken out whenever Shift
// changes the key (k to K, 1 to !), so such a combination is grabbed but never
// reported; Shift with keys it leaves alone (F5, Up) works.
bool shift_changes_key(const std::string& keys) {
  // Parses the binder string and asks the keymap what its first keycode gives with Shift held,
  // then reports whether Shift was consumed. For "<Shift>k" Shift turns k into K, so the result is
  // true; for "<Shift>F5" it is false. A string that does not parse, a combination without Shift,
  // no display, or a key the keymap does not list also gives false.
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(keys.c_str(), &key, &modifiers);
  GdkDisplay* display = gdk_display_get_default();
  if (key == 0 || (modifiers & GDK_SHIFT_MASK) == 0 || !display) return false;
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  GdkKeymapKey* found = nullptr;
  gint count = 0;
  const bool listed = gdk_keymap_get_entries_for_keyval(keymap, key, &found, &count);
  const GFreePtr<GdkKeymapKey> entries(found);
  if (!listed || count == 0) return false;
  guint shifted = 0;
  GdkModifierType consumed{};
  // Only the first keymap entry of the key is checked.
  gdk_keymap_translate_keyboard_state(keymap, entries.get()[0].keycode, GDK_SHIFT_MASK, entries.get()[0].group,
                                      &shifted, nullptr, nullptr, &consumed);
  return (consumed & GDK_SHIFT_MASK) != 0;
}

class GtkBackend final : public AppBackend {
 public:
  GtkBackend() : main_thread_(std::this_thread::get_id()), dispatcher_(std::make_shared<Dispatcher>()) {}

  ~GtkBackend() override {
    // Closing first drops the queued jobs, so none of them runs once the backend is gone.
    dispatcher_->close();
    for (const auto& accelerator : bound_accelerators_) keybinder_unbind_all(accelerator.c_str());
  }

  Outcome<void> init(const AppConfig& config, std::vector<std::string> user_scripts, BackendSink* sink) override {
    // web_ is set only at the end of a successful init, so a second init is refused and a failed
    // one can be tried again.
    if (web_) return quillon::fail(Error{"the window backend is initialised already"});
    // init may run on a thread other than the constructing one, so the main thread is taken again
    // here.
    main_thread_ = std::this_thread::get_id();
    // Both parts of the windows' WM_CLASS (and the app id under Wayland) are
    // the product's name whatever the executable is called, as the desktop
    // entry's StartupWMClass says. The toolkit's start sets the class from the
    // program's name, capitalised: it is set again afterwards.
    if (!config.product_name.empty()) g_set_prgname(config.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return quillon::fail(Error{"cannot open the display"});
    if (!config.product_name.empty()) gdk_set_program_class(config.product_name.c_str());
    route_glib_log();
    set_window_icon(config.window_icon);

    auto web = std::make_shared<WebShared>();
    web->sink = sink;
    sink_ = sink;
    web->main_thread = main_thread_;
    // Windows post through their own copy of the dispatcher's shared pointer, so posting still
    // works if the web state outlives the backend; once the dispatcher is closed, a post returns
    // false.
    web->post_to_main = [dispatcher = dispatcher_](std::function<void()> job) { return dispatcher->post(std::move(job)); };
    // Website data and cache live in <app_data_dir>/webview/data and <app_data_dir>/webview/cache.
    const auto storage = config.app_data_dir / "webview";
    const GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", (storage / "data").c_str(), "base-cache-directory", (storage / "cache").c_str(),
        nullptr));
    web->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    watch_downloads(web->context.get());

    web->assets = std::make_shared<AssetServer>(config.assets);
    // The handler gets a heap-held shared_ptr that the destroy callback deletes, so the server
    // lives as long as the scheme registration, whatever happens to web->assets.
    webkit_web_context_register_uri_scheme(
        web->context.get(), "app",
        [](WebKitURISchemeRequest* request, gpointer server) {
          (*static_cast<std::shared_ptr<AssetServer>*>(server))->serve(request);
        },
        new std::shared_ptr<AssetServer>(web->assets),
        [](gpointer server) { delete static_cast<std::shared_ptr<AssetServer>*>(server); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web->context.get());
    // Secure and CORS-enabled, so app: pages count as secure contexts and can make cross-origin
    // requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    web->scripts = make_scripts(user_scripts);
    // Published last, so build_window and prepare_spare_view never see a half-built state.
    web_ = std::move(web);
    return {};
  }

  Outcome<std::shared_ptr<WindowBackend>> build_window(const WindowConfig& config) override {
    if (!web_) return quillon::fail(Error{"the window backend is not initialised"});
    // The first window gets the prepared spare view if there is one; after the move spare_ is
    // empty, so later windows get a null pointer.
    return std::shared_ptr<WindowBackend>(WebWindow::create(web_, config, std::move(spare_)));
  }

  void prepare_spare_view() override {
    // spare_made_ allows one spare per backend, even after the first window has taken it.
    if (!web_ || spare_made_) return;
    spare_made_ = true;
    spare_ = std::make_unique<SpareView>(*web_);
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  bool post(std::function<void()> fn) override { return dispatcher_->post(std::move(fn)); }

  int run() override {
    // If quit came before run, the loop is never entered and the stored code is returned at once.
    if (!quit_requested_) {
      watch_end_signals();
      gtk_main();
      stop_watching_end_signals();
    }
    // Whatever is still queued will never run: dropping it tells its waiters.
    dispatcher_->close();
    return exit_code_;
  }

  void quit(int code) override {
    exit_code_ = code;
    // Inside the loop quitting ends it; otherwise the request is remembered for run.
    if (gtk_main_level() > 0) {
      gtk_main_quit();
    } else {
      quit_requested_ = true;
    }
  }

  // Termination signals end the loop in order (the sink decides how) while
  // it runs. GLib turns each into a main-loop event, so nothing runs inside
  // the handler itself. The first one stops the watch and GLib restores the
  // default action: a second signal ends a process whose end hangs.
  void watch_end_signals() {
    for (auto& watch : end_signals_) {
      // Each watch carries the backend, so the static callback can reach it through its data
      // pointer.
      watch.backend = this;
      watch.source = g_unix_signal_add(watch.number, on_end_signal, &watch);
    }
  }

  void stop_watching_end_signals() {
    for (auto& watch : end_signals_) {
      if (watch.source != 0) g_source_remove(watch.source);
      watch.source = 0;
    }
  }

  static gboolean on_end_signal(gpointer data) {
    const auto* watch = static_cast<const EndSignal*>(data);
    GtkBackend* self = watch->backend;
    // Every watch is removed, not just the one that fired, so any later signal of the three gets
    // its default action.
    self->stop_watching_end_signals();
    if (self->sink_ != nullptr) self->sink_->on_end_requested(watch->name);
    return G_SOURCE_REMOVE;
  }

  Outcome<std::string> shortcut_combination(const std::string& accelerator) const override {
    auto combination = grabbed_combination(accelerator);
    if (!combination) return quillon::fail(Error{"cannot understand the accelerator " + accelerator});
    return std::move(*combination);
  }

  Outcome<void> register_shortcut(const std::string& accelerator, std::function<void()> handler) override {
    // The order of checks decides the error message: translation, then X11 support, then Shift,
    // and only then the one-time binder setup.
    const auto keys = keybinder_accelerator(accelerator);
    if (!keys) return quillon::fail(Error{"cannot understand the accelerator " + accelerator});
    if (!keybinder_supported()) {
      return quillon::fail(Error{"cannot register the accelerator " + accelerator + ": global shortcuts need X11"});
    }
    if (shift_changes_key(*keys)) {
      return quillon::fail(Error{"cannot register the accelerator " + accelerator +
                                 ": with Shift on that key the desktop's hot keys never fire"});
    }
    static std::once_flag keybinder_ready;
    // The binder is initialised once per process, on the first registration that passes the
    // checks.
    std::call_once(keybinder_ready, keybinder_init);
    // The handler is heap-held so the binder can call it later; the binder's destroy callback
    // deletes it.
    auto* callback = new std::function<void()>(std::move(handler));
    // A key that another program holds makes the binder warn as well; our
    // error is the one report of it.
    const QuietGlibWarnings quiet;
    const bool bound = keybinder_bind_full(
        keys->c_str(), [](const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }, callback,
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    if (!bound) {
      delete callback;
      // If the toolkit cannot parse the string to a key, the accelerator names no key; any other
      // refusal is put down to the grab.
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(keys->c_str(), &key, &modifiers);
      if (key == 0) return quillon::fail(Error{"cannot understand the accelerator " + accelerator});
      // The X server refused the grab.
      return quillon::fail(Error{"cannot register the accelerator " + accelerator + ": another program holds it"});
    }
    // The binder's form is stored, so unregister_shortcut must translate the same way to find it.
    // Two spellings that translate to the same string therefore match the same entry.
    bound_accelerators_.push_back(*keys);
    return {};
  }

  Outcome<void> unregister_shortcut(const std::string& accelerator) override {
    const auto keys = keybinder_accelerator(accelerator);
    // An accelerator that does not translate, or was never bound, is reported as not registered.
    const auto bound = keys ? std::find(bound_accelerators_.begin(), bound_accelerators_.end(), *keys)
                            : bound_accelerators_.end();
    if (bound == bound_accelerators_.end()) {
      return quillon::fail(Error{"the accelerator " + accelerator + " is not registered"});
    }
    // Unbinding removes every handler bound to this string.
    keybinder_unbind_all(keys->c_str());
    bound_accelerators_.erase(bound);
    return {};
  }

  void message_box(const std::string& title, const std::string& text) override {
    // Has no parent and is not modal: the call returns at once, and the box destroys itself on any
    // response.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  Outcome<void> open_with_system(const std::string& url) override {
    // The error text of the platform call is carried over unchanged.
    auto opened = platform::open_with_default_handler(url);
    if (!opened) return quillon::fail(Error{opened.error()});
    return {};
  }

  DialogService* dialogs() override { return dialogs_.get(); }
  ClipboardService* clipboard() override { return clipboard_.get(); }
  NotificationService* notifications() override { return notifications_.get(); }

 private:
  std::thread::id main_thread_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<WebShared> web_;
  std::unique_ptr<SpareView> spare_;
  bool spare_made_ = false;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  std::vector<std::string> bound_accelerators_;
  // The services are created with the backend, before init, and live as long as it does;
  // notifications time out after five seconds.
  std::unique_ptr<DialogService> dialogs_ = make_dialogs();
  std::unique_ptr<ClipboardService> clipboard_ = make_clipboard();
  std::unique_ptr<NotificationService> notifications_ = make_notifications(std::chrono::seconds(5));
  BackendSink* sink_ = nullptr;
  struct EndSignal {
    int number;
    const char* name;
    GtkBackend* backend = nullptr;
    guint source = 0;
  };
  // These three signals are watched while the loop runs.
  std::array<EndSignal, 3> end_signals_{{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};
};

}  // namespace

std::shared_ptr<AppBackend> make_backend() {
  // Overwrite is 0, so a value already in the environment wins; it is set before any WebKit object
  // exists.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  return std::make_shared<GtkBackend>();
}

}  // namespace quillon::framework::gtk
