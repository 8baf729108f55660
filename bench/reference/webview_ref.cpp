// A bare WebKitGTK program, the reference of the whole-process figures: one
// window with one webview.
//
//   quillon_bench_ref window          loads a page from a custom scheme and
//                                     shows it until killed; with
//                                     QUILLON_BENCH_LOADED_LOG set, writes the
//                                     CLOCK_MONOTONIC time (ns) of the page's
//                                     load-finished there
//   quillon_bench_ref roundtrip N     N sequential page -> native -> page calls
//                                     answered with one constant script each
//   quillon_bench_ref reply N         the same, answered through the message
//                                     handler's reply
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The same loop as the shell's benchmark page, on the bare channels.
constexpr const char* kRoundTripPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>reference</title></head><body><script>
'use strict';
let pending = null;
window.__reply = function (value) { const resolve = pending; pending = null; resolve(value); };
const call = REPLY
  ? (i) => window.webkit.messageHandlers.ipc.postMessage(String(i))
  : (i) => new Promise((resolve) => { pending = resolve; window.webkit.messageHandlers.ipc.postMessage(String(i)); });
async function run(count) {
  for (let i = 0; i < count; i++) await call(i);
  window.webkit.messageHandlers.ipc.postMessage('done');
}
window.addEventListener('load', () => run(COUNT));
</script></body></html>)html";

constexpr const char* kIdlePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>reference</title></head><body></body></html>)html";

// The answer carries the same marker as the shell's, for the eval timer.
constexpr const char* kAnswer = QUILLON_BENCH_ANSWER_MARK;

bool finished(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  const bool done = std::string(text) == "done";
  g_free(text);
  if (done) gtk_main_quit();
  return done;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  if (finished(webkit_javascript_result_get_js_value(result))) return;
  const std::string script = std::string("window.__reply(\"") + kAnswer + "\")";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (finished(value)) return TRUE;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), kAnswer);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string body = kIdlePage;
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(body.c_str()), static_cast<gssize>(body.size()),
                                                             g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), "text/html");
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  const char* log = std::getenv("QUILLON_BENCH_LOADED_LOG");
  if (event != WEBKIT_LOAD_FINISHED || log == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (std::FILE* file = std::fopen(log, "w")) {
    std::fprintf(file, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "window";
  if (mode != "window" && !((mode == "roundtrip" || mode == "reply") && argc > 2)) {
    std::fprintf(stderr, "usage: %s window | roundtrip COUNT | reply COUNT\n", argv[0]);
    return 2;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // As large as the shell's first window (nine tenths of the primary
  // monitor): a window's surfaces grow with its area, in this process and in
  // the X server, so a smaller window would not be the same work.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (monitor == nullptr) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle area{0, 0, 1280, 800};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(area.width * 0.9), static_cast<int>(area.height * 0.9));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  if (mode == "reply") {
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message_with_reply), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  } else {
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), view);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);

  if (mode == "window") {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  } else {
    std::string page = kRoundTripPage;
    page.replace(page.find("COUNT"), 5, std::to_string(std::atoi(argv[2])));
    page.replace(page.find("REPLY"), 5, mode == "reply" ? "true" : "false");
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
