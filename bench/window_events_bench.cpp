// The GTK thread's time per window event (a Moved event through the managed
// windows' handler) while the layouts are saved every 50 ms, beside the same
// events with no save running. The layouts document is about 2 KiB and every
// save is written as the shell writes it (temporary file, fsync, rename). 2,000
// events, 1 ms apart, on the main thread of the test backend; the iteration
// time is their p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/window_manager/manager.hpp"
#include "plugins/window_manager/window_events.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/platform/files.hpp"

namespace {

using namespace quillon;
using framework::testing::TestApp;
namespace fs = std::filesystem;
namespace wm = quillon::plugins::window_manager;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kEvents = 2000;
constexpr auto kEventGap = 1ms;
constexpr auto kSaveGap = 50ms;

// Ten windows: about 2 KiB of JSON.
wm::WindowLayouts bench_layouts() {
  wm::WindowLayouts layouts = wm::default_window_layouts();
  auto& propses = layouts.layouts.begin()->second.propses;
  for (int i = 1; i <= 10; ++i) {
    const std::string label = "window-" + std::to_string(i);
    propses[label] = {"frame.html", "", label, 100.0 + i, 80.0 + i, 1280, 800, true, false, true,
                      R"({"tabs":[{"url":"index.html#/chart"}],"active":0})"};
  }
  return layouts;
}

// Saves at once (as set_extra does) every kSaveGap until stopped.
class Saver {
 public:
  explicit Saver(std::shared_ptr<wm::WindowLayoutsManager> manager)
      : manager_(std::move(manager)), thread_([this] { run(); }) {}
  ~Saver() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  int saves() const { return saves_; }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (auto next = Clock::now(); !stopped_.wait_until(lock, next, [this] { return stop_; }); next += kSaveGap) {
      lock.unlock();
      manager_->set_window_extra("window-2", "extra " + std::to_string(++saves_));
      lock.lock();
    }
  }
  std::shared_ptr<wm::WindowLayoutsManager> manager_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::atomic<int> saves_{0};
  std::thread thread_;
};

double percentile(std::vector<double> values, double p) {
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void window_events(benchmark::State& state, bool saving) {
  auto scratch = platform::files::TempDir::create(fs::temp_directory_path(), "quillon-bench-events-");
  if (!scratch) return state.SkipWithError(scratch.error().c_str());
  const auto manager = std::make_shared<wm::WindowLayoutsManager>(bench_layouts(), scratch->path() / "windows.json");
  TestApp app;
  if (!app.running() || !app.build_window({.label = "window-1", .page = "index.html"})) {
    return state.SkipWithError("the test application did not start");
  }
  for (auto _ : state) {
    std::optional<Saver> saver;
    if (saving) saver.emplace(manager);
    const auto on_main = app.run_on_main([&](framework::MainApp& main) {
      auto window = main.view(*main.get_window("window-1"));
      std::vector<double> seconds;
      const auto begin = Clock::now();
      for (int i = 0; i < kEvents; ++i) {
        std::this_thread::sleep_until(begin + i * kEventGap);
        const framework::WindowEvent event = framework::Moved{{100 + i % 200, 80 + i % 100}};
        const auto start = Clock::now();
        wm::on_managed_window_event(window, manager, event);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      return seconds;
    });
    if (saver) state.counters["saves"] = saver->saves();
    saver.reset();
    state.SetIterationTime(percentile(on_main, 0.99));
  }
  manager->flush_pending_save();
}

void BM_WindowEvents_DuringSaves(benchmark::State& state) { window_events(state, true); }
void BM_WindowEvents_Idle(benchmark::State& state) { window_events(state, false); }

[[maybe_unused]] const bool registered = [] {
  for (auto* b : {benchmark::RegisterBenchmark("WindowEvents/during_saves_p99", BM_WindowEvents_DuringSaves),
                  benchmark::RegisterBenchmark("WindowEvents/no_save_p99", BM_WindowEvents_Idle)}) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
