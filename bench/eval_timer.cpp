// Preloaded (LD_PRELOAD) into the shell and into the reference program, so
// all round trips are timed the same way: it notes when each answer that
// carries QUILLON_BENCH_EVAL_MARK is handed to the page, as a script to
// evaluate or as the reply of a script message, and once
// QUILLON_BENCH_EVAL_COUNT answers arrived writes their CLOCK_MONOTONIC times
// (ns) to QUILLON_BENCH_EVAL_LOG, one a line, each followed by the time the
// last script message before it was received (0 when none was). One answer
// to the next is one whole round trip: page -> native -> page -> the page's
// next call; from the message to its answer is the native time of a call.
#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

namespace {

using Evaluate = void (*)(WebKitWebView*, const gchar*, gssize, const gchar*, const gchar*, GCancellable*,
                          GAsyncReadyCallback, gpointer);
using ReturnValue = void (*)(WebKitScriptMessageReply*, JSCValue*);
using ReturnErrorMessage = void (*)(WebKitScriptMessageReply*, const char*);
using Connect = gulong (*)(gpointer, const gchar*, GCallback, gpointer, GClosureNotify, GConnectFlags);

std::int64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct Recorder {
  std::string mark;
  std::string log_path;
  std::size_t wanted = 0;
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> receipts;
  std::int64_t received = 0;

  Recorder() {
    const char* m = std::getenv("QUILLON_BENCH_EVAL_MARK");
    const char* p = std::getenv("QUILLON_BENCH_EVAL_LOG");
    const char* n = std::getenv("QUILLON_BENCH_EVAL_COUNT");
    if (m == nullptr || p == nullptr || n == nullptr) return;
    mark = m;
    log_path = p;
    wanted = std::strtoull(n, nullptr, 10);
    times.reserve(wanted);
    receipts.reserve(wanted);
  }

  void note(std::string_view script) {
    if (times.size() >= wanted || script.find(mark) == std::string_view::npos) return;
    times.push_back(now_ns());
    receipts.push_back(received);
    if (times.size() == wanted) write();
  }

  // Written beside the log and renamed, so a reader never sees half a file.
  void write() const {
    const std::string temp = log_path + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "w");
    if (file == nullptr) return;
    for (std::size_t i = 0; i < times.size(); ++i) {
      std::fprintf(file, "%lld %lld\n", static_cast<long long>(times[i]), static_cast<long long>(receipts[i]));
    }
    std::fclose(file);
    std::rename(temp.c_str(), log_path.c_str());
  }
};

Recorder& recorder() {
  static Recorder instance;
  return instance;
}

// The script-message handlers, wrapped so that they note when a message
// arrives before they handle it.
struct Handler {
  GCallback callback;
  gpointer data;
};

gboolean on_message_with_reply(gpointer manager, gpointer value, gpointer reply, gpointer handler) {
  recorder().received = now_ns();
  const auto* h = static_cast<Handler*>(handler);
  return reinterpret_cast<gboolean (*)(gpointer, gpointer, gpointer, gpointer)>(h->callback)(manager, value, reply,
                                                                                           h->data);
}

void on_message(gpointer manager, gpointer result, gpointer handler) {
  recorder().received = now_ns();
  const auto* h = static_cast<Handler*>(handler);
  reinterpret_cast<void (*)(gpointer, gpointer, gpointer)>(h->callback)(manager, result, h->data);
}

}  // namespace

extern "C" gulong g_signal_connect_data(gpointer instance, const gchar* signal, GCallback callback, gpointer data,
                                        GClosureNotify destroy, GConnectFlags flags) {
  static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "g_signal_connect_data"));
  const std::string_view name = signal;
  const bool with_reply = name.starts_with("script-message-with-reply-received");
  if (recorder().wanted > 0 && destroy == nullptr && flags == 0 &&
      (with_reply || name.starts_with("script-message-received"))) {
    auto* handler = new Handler{callback, data};  // lives as long as the program
    return real(instance, signal, with_reply ? G_CALLBACK(on_message_with_reply) : G_CALLBACK(on_message), handler,
                nullptr, flags);
  }
  return real(instance, signal, callback, data, destroy, flags);
}

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* view, const gchar* script, gssize length,
                                                    const gchar* world, const gchar* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer user_data) {
  static const auto real = reinterpret_cast<Evaluate>(dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript"));
  if (recorder().wanted > 0) {
    recorder().note(length < 0 ? std::string_view(script)
                               : std::string_view(script, static_cast<std::size_t>(length)));
  }
  real(view, script, length, world, source_uri, cancellable, callback, user_data);
}

extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  static const auto real = reinterpret_cast<ReturnValue>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value"));
  if (recorder().wanted > 0 && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    recorder().note(text);
    g_free(text);
  }
  real(reply, value);
}

extern "C" void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply,
                                                                  const char* message) {
  static const auto real =
      reinterpret_cast<ReturnErrorMessage>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_error_message"));
  if (recorder().wanted > 0) recorder().note(message);
  real(reply, message);
}
