// Preloaded (LD_PRELOAD) into the shell and into the reference program, so
// all round trips are timed the same way: it notes when each answer that
// carries QUILLON_BENCH_EVAL_MARK is handed to the page, as a script to
// evaluate or as the reply of a script message, and once
// QUILLON_BENCH_EVAL_COUNT answers arrived writes their CLOCK_MONOTONIC times
// (ns, one a line) to QUILLON_BENCH_EVAL_LOG. One answer to the next is one
// whole round trip: page -> native -> page -> the page's next call.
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

struct Recorder {
  std::string mark;
  std::string log_path;
  std::size_t wanted = 0;
  std::vector<std::int64_t> times;

  Recorder() {
    const char* m = std::getenv("QUILLON_BENCH_EVAL_MARK");
    const char* p = std::getenv("QUILLON_BENCH_EVAL_LOG");
    const char* n = std::getenv("QUILLON_BENCH_EVAL_COUNT");
    if (m == nullptr || p == nullptr || n == nullptr) return;
    mark = m;
    log_path = p;
    wanted = std::strtoull(n, nullptr, 10);
    times.reserve(wanted);
  }

  void note(std::string_view script) {
    if (times.size() >= wanted || script.find(mark) == std::string_view::npos) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    times.push_back(std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
    if (times.size() == wanted) write();
  }

  // Written beside the log and renamed, so a reader never sees half a file.
  void write() const {
    const std::string temp = log_path + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "w");
    if (file == nullptr) return;
    for (const auto t : times) std::fprintf(file, "%lld\n", static_cast<long long>(t));
    std::fclose(file);
    std::rename(temp.c_str(), log_path.c_str());
  }
};

Recorder& recorder() {
  static Recorder instance;
  return instance;
}

}  // namespace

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
