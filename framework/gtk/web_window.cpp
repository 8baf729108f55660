/*
 * Backs each app window with a GTK toplevel holding one WebKit view. create wraps it in a
 * shared_ptr whose deleter deletes on the main thread; attach adopts a SpareView that already
 * began loading about:blank, or builds a new view, then connects the signals and starts the app
 * page. The load_ variant tracks the page: scripts given to eval wait in it while a load is
 * pending and run when a document commits. Each string posted to the "ipc" handler stays a pending
 * reply under a new ReplyId until answer or release; a commit or destroy drops those left. Events
 * go to the shared sink.
 */
#include "web_window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillon::framework::gtk {
namespace {

// Inner size, in logical pixels, of a window whose config names none.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

// The failure of each call made while alive() is false.
Error window_closed() { return Error{"the window is closed"}; }

// Rounds to the nearest whole pixel, halves away from zero: 799.5 gives 800 and -0.5 gives -1.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// A content manager with the scripts and the message handler of every webview.
WebKitUserContentManager* make_content(const WebShared& shared) {
  // Each view gets a manager of its own, holding the shared scripts.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : shared.scripts) webkit_user_content_manager_add_script(content, script.get());
  // Registered in kBridgeWorld, so only scripts of that world can post to "ipc"; attach listens
  // for it through the "script-message-with-reply-received::ipc" signal.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", kBridgeWorld);
  return content;
}

WebKitWebView* make_view(const WebShared& shared, WebKitUserContentManager* content) {
  // g_object_new returns the view with a floating reference; ref_sink turns it into the full
  // reference that the caller's owner releases.
  return WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared.context.get(),
                                                       "user-content-manager", content, nullptr)));
}

// Turns a monitor's logical geometry into physical pixels: an area at (1920, 0) of 1920x1080 at
// scale 2 becomes position (3840, 0) and size 3840x2160. A negative size clamps to 0.
Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor result;
  if (model) result.name = model;
  result.position = {area.x * scale, area.y * scale};
  result.size = {static_cast<std::uint32_t>(std::max(0, area.width * scale)),
                 static_cast<std::uint32_t>(std::max(0, area.height * scale))};
  result.scale_factor = scale;
  return result;
}

}  // namespace

// about:blank is the spare view's first page and about:srcdoc the address of srcdoc frames; any
// other address must start with the app origin.
bool navigation_allowed(std::string_view uri) {
  return uri.starts_with(kAppOrigin) || uri == "about:blank" || uri == "about:srcdoc";
}

// The load starts at once; on_load_changed sets blank_loaded_ when it finishes, and attach reads
// that to decide whether the app page loads at once or waits.
SpareView::SpareView(const WebShared& shared)
    : content_(make_content(shared)), view_(make_view(shared, content_.get())) {
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  webkit_web_view_load_uri(view_.get(), "about:blank");
}

SpareView::~SpareView() {
  // attach moves view_ out, and from then on the window owns the view and its handlers.
  if (!view_) return;  // adopted
  // Disconnected first so the view's signals no longer reach this object once it is gone.
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

void SpareView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<SpareView*>(self)->blank_loaded_ = true;
}

WebWindow::WebWindow(std::string label, std::shared_ptr<const WebShared> shared)
    : label_(std::move(label)), shared_(std::move(shared)) {}

std::shared_ptr<WebWindow> WebWindow::create(std::shared_ptr<const WebShared> shared, const WindowConfig& config,
                                             std::unique_ptr<SpareView> spare) {
  const auto* web = shared.get();
  // Whichever thread drops the last reference runs this deleter; off the main thread the deletion
  // is posted to the main loop, so the destructor's GTK calls happen on the main thread.
  std::shared_ptr<WebWindow> window(new WebWindow(config.label, std::move(shared)), [web](WebWindow* w) {
    // `web` outlives every window: each window holds it.
    if (std::this_thread::get_id() == web->main_thread) {
      delete w;
    } else {
      auto post = web->post_to_main;  // `w` owns `web`: copy before giving `w` away
      // After the loop has ended the window is left to the process exit.
      (void)post([w] { delete w; });
    }
  });
  // attach runs once the shared_ptr owns the window, so handlers fired from within it can already
  // call shared_from_this.
  window->attach(config, std::move(spare));
  return window;
}

void WebWindow::attach(const WindowConfig& config, std::unique_ptr<SpareView> spare) {
  // The extra reference keeps the GtkWindow object in window_ valid after GTK destroys the widget,
  // until window_ releases it.
  window_.reset(GTK_WINDOW(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL))));

  if (spare) {
    // The spare's own handler goes first: its destructor, run as attach returns, skips the
    // disconnect once view_ has been moved out, and would otherwise leave a handler pointing at
    // the freed SpareView.
    g_signal_handlers_disconnect_by_data(spare->view_.get(), spare.get());
    content_ = std::move(spare->content_);
    view_ = std::move(spare->view_);
  } else {
    content_.reset(make_content(*shared_));
    view_.reset(make_view(*shared_, content_.get()));
  }
  // Messages arrive on the content manager, not on the view.
  g_signal_connect(content_.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message), this);
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_.get()));

  gtk_window_set_title(window_.get(), config.title.c_str());
  gtk_window_set_decorated(window_.get(), config.decorations);
  gtk_window_set_resizable(window_.get(), config.resizable);
  const LogicalSize size = config.inner_size.value_or(LogicalSize{kDefaultWidth, kDefaultHeight});
  // Clamped to at least one pixel: a width of 0.4 rounds to 0 and becomes 1.
  gtk_window_set_default_size(window_.get(), std::max(1, pixels(size.width)), std::max(1, pixels(size.height)));
  if (config.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = pixels(config.min_inner_size->width);
    geometry.min_height = pixels(config.min_inner_size->height);
    // Only the minimum size is set as a hint.
    gtk_window_set_geometry_hints(window_.get(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.position) gtk_window_move(window_.get(), pixels(config.position->x), pixels(config.position->y));
  if (config.fullscreen) gtk_window_fullscreen(window_.get());

  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_.get(), "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);

  // Leading slashes go so that the page joins kAppOrigin directly: "//index.html" becomes
  // "index.html".
  std::string page = config.page;
  while (page.starts_with('/')) page.erase(0, 1);
  // Until the page paints, the view shows its own background, the toolkit's
  // light grey, unless the page names its colour.
  if (const auto color = shared_->assets->theme_color(page)) {
    GdkRGBA rgba;
    // A colour text that gdk_rgba_parse cannot read leaves the default background.
    if (gdk_rgba_parse(&rgba, color->c_str())) webkit_web_view_set_background_color(view_.get(), &rgba);
  }
  const std::string uri = std::string(kAppOrigin) + page;
  // A spare still loading its blank page gets the page queued in AwaitingBlank, and load_changed
  // loads it when the blank finishes. A fresh view, or a spare whose blank has finished, loads at
  // once.
  if (spare && !spare->blank_loaded_) {
    load_ = AwaitingBlank{uri, {}};
  } else {
    webkit_web_view_load_uri(view_.get(), uri.c_str());
  }

  // A hidden window still loads its page: only the window stays unmapped.
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_.get()));
  } else {
    gtk_widget_show(GTK_WIDGET(view_.get()));
  }
}

// Disconnects every handler that has this window as data on all three objects, so no later signal
// reaches it; on_destroy and the destructor both call it.
void WebWindow::detach() {
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
}

WebWindow::~WebWindow() {
  // Detached first: gtk_widget_destroy would otherwise run on_destroy, whose shared_from_this
  // cannot succeed once the last owner is gone.
  detach();
  replies_.clear();
  if (alive()) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void WebWindow::emit(const WindowEvent& event) {
  // Without a sink the event is dropped.
  if (shared_->sink) shared_->sink->on_window_event(label_, event);
}

// Like the calls below, checks alive() first and fails with window_closed() once it is false.
Outcome<void> WebWindow::show() {
  if (!alive()) return quillon::fail(window_closed());
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
  return {};
}

Outcome<void> WebWindow::hide() {
  if (!alive()) return quillon::fail(window_closed());
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  return {};
}

Outcome<void> WebWindow::set_focus() {
  if (!alive()) return quillon::fail(window_closed());
  gtk_window_present(window_.get());
  return {};
}

Outcome<void> WebWindow::close() {
  if (!alive()) return quillon::fail(window_closed());
  // GTK only delivers a close request to a realized window; a window built
  // hidden must close all the same.
  gtk_widget_realize(GTK_WIDGET(window_.get()));
  gtk_window_close(window_.get());
  return {};
}

Outcome<void> WebWindow::set_title(const std::string& title) {
  if (!alive()) return quillon::fail(window_closed());
  gtk_window_set_title(window_.get(), title.c_str());
  return {};
}

Outcome<void> WebWindow::set_position(LogicalPosition position) {
  if (!alive()) return quillon::fail(window_closed());
  gtk_window_move(window_.get(), pixels(position.x), pixels(position.y));
  return {};
}

Outcome<void> WebWindow::set_size(LogicalSize size) {
  if (!alive()) return quillon::fail(window_closed());
  // Clamped to at least one pixel each way, as in attach.
  gtk_window_resize(window_.get(), std::max(1, pixels(size.width)), std::max(1, pixels(size.height)));
  return {};
}

Outcome<void> WebWindow::set_fullscreen(bool fullscreen) {
  if (!alive()) return quillon::fail(window_closed());
  if (fullscreen) {
    gtk_window_fullscreen(window_.get());
  } else {
    gtk_window_unfullscreen(window_.get());
  }
  return {};
}

Outcome<void> WebWindow::minimize() {
  if (!alive()) return quillon::fail(window_closed());
  gtk_window_iconify(window_.get());
  return {};
}

Outcome<void> WebWindow::maximize() {
  if (!alive()) return quillon::fail(window_closed());
  gtk_window_maximize(window_.get());
  return {};
}

Outcome<void> WebWindow::unmaximize() {
  if (!alive()) return quillon::fail(window_closed());
  gtk_window_unmaximize(window_.get());
  return {};
}

// The last press counts only while its button is still down: button n maps to GDK_BUTTON1_MASK
// shifted by n - 1, so button 3 checks GDK_BUTTON3_MASK. Buttons outside 1 to 5 have no mask and
// give none.
std::optional<WebWindow::Press> WebWindow::held_press() const {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  // No GdkWindow means the widget is not realized and the pointer cannot be queried.
  if (!last_press_ || !window || last_press_->button < 1 || last_press_->button > 5) return std::nullopt;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  GdkModifierType mask{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  if ((mask & (GDK_BUTTON1_MASK << (last_press_->button - 1))) == 0) return std::nullopt;
  return last_press_;
}

// With a window manager GTK hands the drag to it (_NET_WM_MOVERESIZE); without
// one GDK grabs the pointer and moves the window itself. Either way the drag
// starts from the press, so the window keeps its grip point under the pointer.
Outcome<void> WebWindow::start_move_drag() {
  if (!alive()) return quillon::fail(window_closed());
  const auto press = held_press();
  if (!press) return quillon::fail(Error{"no mouse button is held down on the window"});
  gtk_window_begin_move_drag(window_.get(), static_cast<gint>(press->button), press->x_root, press->y_root,
                             press->time);
  return {};
}

Outcome<void> WebWindow::start_resize_drag(ResizeEdge edge) {
  if (!alive()) return quillon::fail(window_closed());
  const auto press = held_press();
  if (!press) return quillon::fail(Error{"no mouse button is held down on the window"});
  // The initial edge stands only for a value outside the listed cases.
  GdkWindowEdge gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  switch (edge) {
    case ResizeEdge::Top: gdk_edge = GDK_WINDOW_EDGE_NORTH; break;
    case ResizeEdge::Bottom: gdk_edge = GDK_WINDOW_EDGE_SOUTH; break;
    case ResizeEdge::Left: gdk_edge = GDK_WINDOW_EDGE_WEST; break;
    case ResizeEdge::Right: gdk_edge = GDK_WINDOW_EDGE_EAST; break;
    case ResizeEdge::TopLeft: gdk_edge = GDK_WINDOW_EDGE_NORTH_WEST; break;
    case ResizeEdge::TopRight: gdk_edge = GDK_WINDOW_EDGE_NORTH_EAST; break;
    case ResizeEdge::BottomLeft: gdk_edge = GDK_WINDOW_EDGE_SOUTH_WEST; break;
    case ResizeEdge::BottomRight: gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
  }
  gtk_window_begin_resize_drag(window_.get(), gdk_edge, static_cast<gint>(press->button), press->x_root, press->y_root,
                               press->time);
  return {};
}

Outcome<void> WebWindow::open_devtools() {
  if (!alive()) return quillon::fail(window_closed());
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_.get()), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_.get()));
  return {};
}

// Fails on this backend whatever the window's state.
Outcome<void> WebWindow::set_shadow() { return quillon::fail(Error{"UnsupportedPlatform"}); }

Outcome<bool> WebWindow::is_fullscreen() {
  if (!alive()) return quillon::fail(window_closed());
  // Read from the last window-state event, not asked of GTK: false until the first such event
  // arrives.
  return fullscreen_;
}

Outcome<bool> WebWindow::is_maximized() {
  if (!alive()) return quillon::fail(window_closed());
  return gtk_window_is_maximized(window_.get()) != FALSE;
}

Outcome<double> WebWindow::scale_factor() {
  if (!alive()) return quillon::fail(window_closed());
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())));
}

// A realized window reports its frame extents, decorations included; before that, GTK's own
// position and size, which leave the frame out.
GdkRectangle WebWindow::outer_rect() const {
  GdkRectangle rect{};
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_.get()))) {
    gdk_window_get_frame_extents(window, &rect);
  } else {
    gtk_window_get_position(window_.get(), &rect.x, &rect.y);
    gtk_window_get_size(window_.get(), &rect.width, &rect.height);
  }
  return rect;
}

Outcome<PhysicalSize> WebWindow::inner_size() {
  if (!alive()) return quillon::fail(window_closed());
  return physical_inner_size();
}

// Logical size times the scale factor: 800x600 at scale 2 gives 1600x1200.
PhysicalSize WebWindow::physical_inner_size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_.get(), &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return {static_cast<std::uint32_t>(std::max(0, width * scale)),
          static_cast<std::uint32_t>(std::max(0, height * scale))};
}

Outcome<PhysicalPosition> WebWindow::outer_position() {
  if (!alive()) return quillon::fail(window_closed());
  const GdkRectangle rect = outer_rect();
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return PhysicalPosition{rect.x * scale, rect.y * scale};
}

Outcome<PhysicalSize> WebWindow::outer_size() {
  if (!alive()) return quillon::fail(window_closed());
  const GdkRectangle rect = outer_rect();
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, rect.width * scale)),
                      static_cast<std::uint32_t>(std::max(0, rect.height * scale))};
}

Outcome<std::vector<Monitor>> WebWindow::available_monitors() {
  if (!alive()) return quillon::fail(window_closed());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  std::vector<Monitor> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    monitors.push_back(to_monitor(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

Outcome<std::optional<Monitor>> WebWindow::primary_monitor() {
  if (!alive()) return quillon::fail(window_closed());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  // No primary monitor gives an empty optional, not a failure.
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return std::optional(to_monitor(primary));
  return std::optional<Monitor>();
}

Outcome<std::string> WebWindow::url() {
  if (!alive()) return quillon::fail(window_closed());
  // While the spare's blank page loads, the page queued to follow it is reported instead of
  // about:blank.
  if (const auto* blank = std::get_if<AwaitingBlank>(&load_)) return blank->page;
  const char* uri = webkit_web_view_get_uri(view_.get());
  return std::string(uri ? uri : "");
}

Outcome<void> WebWindow::eval(const std::string& script) {
  if (!alive()) return quillon::fail(window_closed());
  // While the load state carries a script list, the script waits there and runs when the next
  // document commits, in the order given.
  if (auto* waiting = waiting_scripts()) {
    waiting->push_back(script);
    return {};
  }
  // No callback: the result and any script error are dropped.
  webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

// Returns false for an id that is unknown: never given, already answered or released, or dropped
// by a commit or destroy. The entry is removed before replying, so each reply is answered once.
bool WebWindow::answer(ReplyId reply, const std::string& text) {
  const auto it = replies_.find(reply);
  if (it == replies_.end()) return false;
  const PendingReply pending = std::move(it->second);
  replies_.erase(it);
  // The answer goes back as the reply's error message, a plain text that the
  // listener reads from the rejection, so the UI process makes no JavaScript
  // value for it. A value needs a JavaScript context: WebKit's shared one
  // crashed when kept past its release, and a second context of our own on
  // the main thread crashed under bursts of answers, in the main thread's
  // atom-string table (WTF::AtomStringImpl::add).
  const std::string tagged = std::string(kAnswerTag) + text;
  webkit_script_message_reply_return_error_message(pending.reply.get(), tagged.c_str());
  return true;
}

// An unknown id is a no-op.
void WebWindow::release(ReplyId reply) { replies_.erase(reply); }

// Emits Moved and Resized only when the value differs from the one last reported; position comes
// from the outer frame, size from the inner area.
void WebWindow::report_geometry() {
  const GdkRectangle rect = outer_rect();
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  const PhysicalPosition position{rect.x * scale, rect.y * scale};
  const PhysicalSize size = physical_inner_size();
  if (!reported_position_ || reported_position_->x != position.x || reported_position_->y != position.y) {
    reported_position_ = position;
    emit(Moved{position});
  }
  // If the window stopped being alive while the sink handled Moved, no Resized follows.
  if (!alive()) return;
  if (!reported_size_ || reported_size_->width != size.width || reported_size_->height != size.height) {
    reported_size_ = size;
    emit(Resized{size});
  }
}

// Each handler holds the window for its own duration: the sink may drop the
// last other reference while it handles the event.

gboolean WebWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  window->report_geometry();
  return FALSE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  window->emit(CloseRequested{});
  // Returning FALSE lets GTK go on to destroy the window; CloseRequested is a notice, not a veto.
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  // Closed replaces any pending load together with scripts queued in it before detach stops
  // further callbacks; pending replies are dropped before the sink hears Destroyed.
  window->load_ = Closed{};
  window->detach();
  window->replies_.clear();
  window->emit(Destroyed{});
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  window->emit(Focused{true});
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  window->emit(Focused{false});
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // Set from each event's new state, so leaving fullscreen clears it as well.
  static_cast<WebWindow*>(self)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // Only single presses are kept: the extra event of a double or triple click leaves the first
  // press in place. FALSE lets the view still get the click.
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<WebWindow*>(self)->last_press_ =
        Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

void WebWindow::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  window->emit(ScaleFactorChanged{static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window->window_.get()))),
                                  window->physical_inner_size()});
}

// Points at the script list of whichever load state has a scripts member, chosen at compile time
// by the requires test; null for the others.
std::vector<std::string>* WebWindow::waiting_scripts() {
  return std::visit(
      [](auto& state) -> std::vector<std::string>* {
        if constexpr (requires { state.scripts; }) {
          return &state.scripts;
        } else {
          return nullptr;
        }
      },
      load_);
}

// Empty for states with no uri member; on_script_message sends it to the sink with each message.
std::string WebWindow::document_uri() const {
  return std::visit(
      [](const auto& state) -> std::string {
        if constexpr (requires { state.uri; }) {
          return state.uri;
        } else {
          return "";
        }
      },
      load_);
}

void WebWindow::document_committed() {
  const char* uri = webkit_web_view_get_uri(view_.get());
  // The scripts move out before load_ is replaced, which would destroy them.
  std::vector<std::string> scripts;
  if (auto* waiting = waiting_scripts()) scripts = std::move(*waiting);
  load_ = Committed{uri ? uri : ""};
  // The messages still waiting came from the document that has just gone.
  replies_.clear();
  // Before the sink hears of the document: what it asks for comes after the scripts that waited.
  for (const auto& script : scripts) (void)eval(script);
  if (shared_->sink) shared_->sink->on_document_committed(label_);
}

void WebWindow::load_changed(WebKitLoadEvent event) {
  // While the blank page loads, only its finish matters: the blank's start and commit never reach
  // the sink, and the queued page loads with the scripts moved into AwaitingPage.
  if (auto* blank = std::get_if<AwaitingBlank>(&load_)) {
    if (event == WEBKIT_LOAD_FINISHED) {
      const std::string page = std::move(blank->page);
      load_ = AwaitingPage{std::move(blank->scripts)};
      webkit_web_view_load_uri(view_.get(), page.c_str());
    }
    return;
  }
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // The old address is kept, so messages posted until the next commit still carry it.
      if (auto* shown = std::get_if<Committed>(&load_)) load_ = Navigating{std::move(shown->uri)};
      break;
    case WEBKIT_LOAD_COMMITTED:
      document_committed();
      break;
    case WEBKIT_LOAD_FINISHED:
      // Reported only in Committed: a load that ended without committing a new document leaves
      // Navigating and goes unreported.
      if (std::holds_alternative<Committed>(load_) && shared_->sink) {
        const char* uri = webkit_web_view_get_uri(view_.get());
        shared_->sink->on_page_load(label_, uri ? uri : "");
      }
      break;
    default:
      break;
  }
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  static_cast<WebWindow*>(self)->shared_from_this()->load_changed(event);
}

// WebKit does not tell which frame a navigation is for, so every navigation
// may start: frames of other origins load as they are (no scripts reach them,
// and they reach no host channel). A top-level one away from the app origin is
// stopped at its response, or fails before one, and then goes to the sink,
// which decides whether the system may open it.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  // A response decision: subframe loads and allowed addresses go on, while a main-frame response
  // for any other address is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || navigation_allowed(uri ? uri : "")) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Every other decision takes WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window never opens one here; its address goes to the sink instead.
  webkit_policy_decision_ignore(decision);
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  if (window->shared_->sink) window->shared_->sink->on_external_navigation(window->label_, uri ? uri : "");
  return TRUE;
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  const std::string target = uri ? uri : "";
  // Left to WebKit: failures while the blank page loads, loads of allowed addresses, and cancelled
  // loads.
  if (std::holds_alternative<AwaitingBlank>(window->load_) || navigation_allowed(target) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  if (window->shared_->sink) window->shared_->sink->on_external_navigation(window->label_, target);
  return TRUE;  // the page stays as it was, without an error page
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  // A reply not kept is given back unanswered: WebKit resolves it with undefined.
  if (!jsc_value_is_string(value)) return TRUE;
  auto window = static_cast<WebWindow*>(self)->shared_from_this();
  // Pre-increment: the first id is 1, and each message takes the next.
  const ReplyId id = ++window->last_reply_;
  PendingReply pending;
  // The extra reference keeps the reply valid after this handler returns, until answer, release or
  // a clear drops it.
  pending.reply.reset(webkit_script_message_reply_ref(reply));
  window->replies_.emplace(id, std::move(pending));
  // A new string that GFreePtr frees when it goes out of scope.
  const GFreePtr<char> text(jsc_value_to_string(value));
  if (window->shared_->sink) {
    window->shared_->sink->on_ipc_message(window->label_, window->document_uri(), text.get(), id);
  }
  return TRUE;
}

}  // namespace quillon::framework::gtk
