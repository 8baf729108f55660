#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "asset_server.hpp"
#include "glib_ptr.hpp"
#include "page_scripts.hpp"
#include "quillon/framework/backend.hpp"

namespace quillon::framework::gtk {

// What every window of one backend shares: where to report, the web context
// (app scheme, persistent storage), the scripts of app-origin documents and
// the assets that the app scheme serves. The assets are used on the main thread only.
struct WebShared {
  BackendSink* sink = nullptr;
  // GTK and WebKit objects may only be released on the main thread, while the
  // last handle of a window may be dropped by a worker: the window's memory is
  // then given back through this queue (false once the event loop has ended).
  std::function<bool(std::function<void()>)> post_to_main;
  std::thread::id main_thread;
  GObjectPtr<WebKitWebContext> context;
  std::vector<UserScriptPtr> scripts;
  std::shared_ptr<AssetServer> assets;
};

// A top-level navigation may stay on the app origin or go to about:blank.
bool navigation_allowed(std::string_view uri);

// A webview made before a window needs it: it loads about:blank at once, so
// its web process starts then; the next window built adopts it.
class SpareView {
 public:
  explicit SpareView(const WebShared& shared);
  ~SpareView();
  SpareView(const SpareView&) = delete;
  SpareView& operator=(const SpareView&) = delete;

 private:
  friend class WebWindow;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  bool blank_loaded_ = false;
};

class WebWindow final : public WindowBackend, public std::enable_shared_from_this<WebWindow> {
 public:
  // Builds the window around `spare` when there is one.
  static std::shared_ptr<WebWindow> create(std::shared_ptr<const WebShared> shared, const WindowConfig& config,
                                           std::unique_ptr<SpareView> spare = nullptr);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  Outcome<void> show() override;
  Outcome<void> hide() override;
  Outcome<void> set_focus() override;
  Outcome<void> close() override;
  Outcome<void> set_title(const std::string& title) override;
  Outcome<void> set_position(LogicalPosition position) override;
  Outcome<void> set_size(LogicalSize size) override;
  Outcome<void> set_fullscreen(bool fullscreen) override;
  Outcome<void> minimize() override;
  Outcome<void> maximize() override;
  Outcome<void> unmaximize() override;
  Outcome<void> start_move_drag() override;
  Outcome<void> start_resize_drag(ResizeEdge edge) override;
  Outcome<void> open_devtools() override;
  Outcome<void> set_shadow() override;
  Outcome<bool> is_fullscreen() override;
  Outcome<bool> is_maximized() override;
  Outcome<PhysicalSize> inner_size() override;
  Outcome<double> scale_factor() override;
  Outcome<PhysicalPosition> outer_position() override;
  Outcome<PhysicalSize> outer_size() override;
  Outcome<std::vector<Monitor>> available_monitors() override;
  Outcome<std::optional<Monitor>> primary_monitor() override;
  Outcome<std::string> url() override;
  Outcome<void> eval(const std::string& script) override;
  bool answer(ReplyId reply, const std::string& text) override;
  void release(ReplyId reply) override;
  bool alive() const override { return !std::holds_alternative<Closed>(load_); }
  GtkWindow* gtk_window() const { return window_.get(); }

  // Replies of posted messages that still wait for their answer.
  std::size_t pending_replies() const { return replies_.size(); }

 private:
  // Dropped unanswered, WebKit resolves the page's promise with undefined, and
  // the bridge's listener fails the call.
  struct PendingReply {
    RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  };

  // The page is asked for and has no document yet: the scripts asked for
  // meanwhile wait here, in order, for its first document.
  struct AwaitingPage {
    std::vector<std::string> scripts;
  };
  // An adopted spare still loads about:blank: the load of `page` waits for its end.
  struct AwaitingBlank {
    std::string page;
    std::vector<std::string> scripts;
  };
  // The last load has committed the document at `uri`: its end is a page load.
  struct Committed {
    std::string uri;
  };
  // A new load has started and has no document yet, and may never have one
  // (refused or failed, it is no page load): the document at `uri` stays meanwhile.
  struct Navigating {
    std::string uri;
  };
  // The window is destroyed: no more loads, scripts or messages.
  struct Closed {};
  using LoadState = std::variant<AwaitingPage, AwaitingBlank, Committed, Navigating, Closed>;

  WebWindow(std::string label, std::shared_ptr<const WebShared> shared);
  void attach(const WindowConfig& config, std::unique_ptr<SpareView> spare);
  void detach();
  void load_changed(WebKitLoadEvent event);
  void document_committed();
  // The queue of the scripts that wait for a document, while there is one.
  std::vector<std::string>* waiting_scripts();
  // The address of the document shown; empty before the first.
  std::string document_uri() const;
  void emit(const WindowEvent& event);
  GdkRectangle outer_rect() const;
  PhysicalSize physical_inner_size() const;
  // The last button press on the page, while that button is still held.
  struct Press {
    guint button;
    gint x_root, y_root;
    guint32 time;
  };
  std::optional<Press> held_press() const;
  void report_geometry();

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  std::string label_;
  std::shared_ptr<const WebShared> shared_;
  // Released in this order's reverse, after the destructor has disconnected
  // the signals and destroyed the window.
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  // Where the page's load stands, from the page asked for at the start;
  // load_changed moves it on each load event, and the window's destruction ends it.
  LoadState load_;
  std::unordered_map<ReplyId, PendingReply> replies_;
  ReplyId last_reply_ = 0;
  bool fullscreen_ = false;
  std::optional<PhysicalPosition> reported_position_;
  std::optional<PhysicalSize> reported_size_;
  std::optional<Press> last_press_;
};

}  // namespace quillon::framework::gtk
