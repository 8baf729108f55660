// The GTK thread's share of a preference change beside the change's own time
// (written and answered), measured on the same 50 calls: set_item with a
// 2 KiB value, invoked from a page of the test backend, each answered before
// the next. The iteration time is the p99 of the main thread's time per call;
// the counter "write_ms" is the median time from the call to its answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/preferences.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/platform/files.hpp"

namespace {

using namespace quillon;
using framework::testing::TestApp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChanges = 50;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double percentile(std::vector<double> values, double p) {
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void BM_PreferencesSetItem(benchmark::State& state) {
  auto scratch = platform::files::TempDir::create(fs::temp_directory_path(), "quillon-bench-preferences-");
  if (!scratch) return state.SkipWithError(scratch.error().c_str());
  auto store = plugins::preferences::open_preferences_store(scratch->path() / "preferences.json");
  if (!store) return state.SkipWithError(store.error().message().c_str());
  TestApp app([&store](framework::Builder& builder) {
    plugins::preferences::register_preferences_plugin(builder, *store);
  });
  framework::WindowConfig window;
  window.label = "window-1";
  window.page = "index.html";
  if (!app.running() || !app.build_window(window)) {
    return state.SkipWithError("the test application did not start");
  }
  const std::string value(2048, 'v');
  std::vector<double> writes;
  for (auto _ : state) {
    std::vector<double> on_main;
    for (int k = 0; k < kChanges; ++k) {
      const framework::Json args{{"key", "setting." + std::to_string(k % 5)}, {"value", value}};
      const auto start = Clock::now();
      const auto [main_seconds, id] = app.run_on_main([&] {
        const auto dispatched = Clock::now();
        const auto sent = app.send("window-1", "plugin:preferences|set_item", args);
        return std::pair{seconds_since(dispatched), sent};
      });
      const auto answer = app.wait_response(id);
      writes.push_back(seconds_since(start));
      on_main.push_back(main_seconds);
      if (!answer || !answer->ok) return state.SkipWithError("the change failed");
    }
    state.SetIterationTime(percentile(on_main, 0.99));
  }
  state.counters["write_ms"] = percentile(writes, 0.5) * 1e3;
}

[[maybe_unused]] const bool registered = [] {
  benchmark::RegisterBenchmark("PreferencesSetItem/gtk_thread_p99", BM_PreferencesSetItem)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
