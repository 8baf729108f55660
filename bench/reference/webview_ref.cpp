// A bare WebKitGTK program, the reference of the whole-process figures: one
// window with one webview whose page posts to a script message handler that
// answers with evaluate-javascript.
//
//   quillon_bench_ref window          shows the window until it is killed
//   quillon_bench_ref roundtrip N     N sequential page -> native -> page calls,
//                                     then prints the page's total time as JSON
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The same loop as the shell's benchmark page, on the bare channel.
constexpr const char* kRoundTripPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>reference</title></head><body><script>
'use strict';
let pending = null;
window.__reply = function (value) { const resolve = pending; pending = null; resolve(value); };
function call(i) {
  return new Promise((resolve) => { pending = resolve; window.webkit.messageHandlers.ipc.postMessage(String(i)); });
}
async function run(count) {
  const start = performance.now();
  for (let i = 0; i < count; i++) await call(i);
  const total = performance.now() - start;
  window.webkit.messageHandlers.ipc.postMessage('done:' + JSON.stringify({ count, total_ms: total }));
}
window.addEventListener('load', () => run(COUNT));
</script></body></html>)html";

constexpr const char* kIdlePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>reference</title></head><body></body></html>)html";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  if (message.rfind("done:", 0) == 0) {
    std::printf("%s\n", message.c_str() + 5);
    std::fflush(stdout);
    gtk_main_quit();
    return;
  }
  // The answer carries the same marker as the shell's, for the eval timer.
  const std::string script = "window.__reply(\"" QUILLON_BENCH_ANSWER_MARK "\")";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "window";
  if (mode != "window" && !(mode == "roundtrip" && argc > 2)) {
    std::fprintf(stderr, "usage: %s window | roundtrip COUNT\n", argv[0]);
    return 2;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), view);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  gtk_container_add(GTK_CONTAINER(window), view);

  std::string page = kIdlePage;
  if (mode == "roundtrip") {
    page = kRoundTripPage;
    page.replace(page.find("COUNT"), 5, std::to_string(std::atoi(argv[2])));
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
