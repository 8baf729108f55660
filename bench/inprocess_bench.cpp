// In-process figures, each beside its reference measured in the same run:
// ZIP extraction (deflate against `unzip`, zstd against `zstd -d` of the same
// frames), minisign verification against `minisign -V`, and the time of a
// layouts file save with 50 windows and of a preferences change with 1,000
// keys. Run with --benchmark_enable_random_interleaving so that a noisy
// moment does not fall on one side only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>

#include "package.hpp"
#include "plugins/preferences.hpp"
#include "plugins/window_manager/manager.hpp"
#include "quillon/platform/archive.hpp"
#include "quillon/support/minisign.hpp"

namespace {

using namespace quillon;
namespace fs = std::filesystem;
namespace wm = quillon::plugins::window_manager;
using Clock = std::chrono::steady_clock;

// Set in main before any benchmark runs, and points to a Package that lives until main returns.
const bench::Package* package = nullptr;

// A fresh, empty output directory (made outside the timed part).
fs::path fresh_output() {
  // All extraction benchmarks share one directory, emptied each iteration so no run overwrites the
  // files of an earlier one.
  const fs::path out = package->scratch("out");
  fs::remove_all(out);
  fs::create_directories(out);
  return out;
}

void report(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  // Every benchmark reports the uncompressed package size, so shell and tool throughputs compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(package->bytes));
}

// Only extract_archive is inside the timed span; preparing the output directory is not.
void extract(benchmark::State& state, const fs::path& archive) {
  for (auto _ : state) {
    const fs::path out = fresh_output();
    const auto start = Clock::now();
    const auto done = platform::extract_archive(archive, out);
    const auto stop = Clock::now();
    // Even after an error the iteration still reports its time, as the benchmark loop expects.
    if (!done) state.SkipWithError(done.error().message.c_str());
    report(state, std::chrono::duration<double>(stop - start).count());
  }
}

void BM_ZipDeflate_Shell(benchmark::State& state) { extract(state, package->deflate_zip); }
void BM_ZipDeflate_Unzip(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path out = fresh_output();
    // The tool's time includes starting its process; -o overwrites without asking and -d sets the
    // destination.
    report(state, bench::run_timed("unzip", {"-q", "-o", package->deflate_zip.string(), "-d", out.string()}));
  }
}

void BM_ZipZstd_Shell(benchmark::State& state) { extract(state, package->zstd_zip); }
void BM_ZipZstd_Cli(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path out = fresh_output();
    // All frames decompress into one flat directory in a single zstd process.
    std::vector<std::string> args{"-d", "-q", "-f", "--output-dir-flat", out.string()};
    args.insert(args.end(), package->zstd_frames.begin(), package->zstd_frames.end());
    report(state, bench::run_timed("zstd", args));
  }
}

void BM_Minisign_Shell(benchmark::State& state) {
  for (auto _ : state) {
    // Parsing the key and signature and streaming the blob are timed too, matching the work
    // minisign -V does.
    const auto start = Clock::now();
    const auto key = minisign::parse_public_key(bench::read_file(package->public_key));
    const auto signature = minisign::parse_signature(bench::read_file(package->signature));
    std::ifstream data(package->blob, std::ios::binary);
    const bool ok = key && signature && minisign::verify(*key, *signature, data);
    const auto stop = Clock::now();
    if (!ok) state.SkipWithError("verification failed");
    report(state, std::chrono::duration<double>(stop - start).count());
  }
}
void BM_Minisign_Cli(benchmark::State& state) {
  for (auto _ : state) {
    report(state, bench::run_timed("minisign", {"-V", "-q", "-p", package->public_key.string(), "-m",
                                                package->blob.string(), "-x", package->signature.string()}));
  }
}

void BM_LayoutsSave_50Windows(benchmark::State& state) {
  wm::WindowLayouts layouts = wm::default_window_layouts();
  // The 50 windows are added to the first layout of the default layouts.
  auto& propses = layouts.layouts.begin()->second.propses;
  for (int i = 0; i < 50; ++i) {
    const std::string label = "window-" + std::to_string(1700000000000 + i);
    propses[label] = {"frame.html", "行情 " + std::to_string(i), label, 100.0 + i, 80.0 + i, 1280, 800,
                      true, false, true, R"({"tabs":[{"url":"index.html#/chart","title":"BTC"}],"active":0})"};
  }
  const auto manager = std::make_shared<wm::WindowLayoutsManager>(layouts, package->scratch("windows.json"));
  // Every iteration saves the same unchanged layouts to the same file.
  for (auto _ : state) manager->save();
}

void BM_PreferencesChange_1000Keys(benchmark::State& state) {
  const fs::path path = package->scratch("preferences.json");
  std::map<std::string, std::string> data;
  for (int i = 0; i < 1000; ++i) data["setting." + std::to_string(i)] = "value of setting " + std::to_string(i);
  plugins::preferences::PreferencesStore store(path, 1, data);
  int n = 0;
  for (auto _ : state) {
    // ++n gives each iteration a new value, so every call is a real change to one of 1000 keys.
    if (!store.set_item("setting.500", std::to_string(++n))) state.SkipWithError("the change failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The data is generated after flags are checked, so bad arguments exit before 200 MiB are
  // written.
  const bench::Package data = bench::make_package();
  package = &data;
  for (auto* b : {benchmark::RegisterBenchmark("ZipDeflate/shell", BM_ZipDeflate_Shell),
                  benchmark::RegisterBenchmark("ZipDeflate/unzip", BM_ZipDeflate_Unzip),
                  benchmark::RegisterBenchmark("ZipZstd/shell", BM_ZipZstd_Shell),
                  benchmark::RegisterBenchmark("ZipZstd/zstd", BM_ZipZstd_Cli),
                  benchmark::RegisterBenchmark("Minisign/shell", BM_Minisign_Shell),
                  benchmark::RegisterBenchmark("Minisign/minisign", BM_Minisign_Cli)}) {
    // One iteration per run, whose time is whatever the benchmark passed to SetIterationTime.
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  // Both end in a synced file write: wall time is what they cost.
  benchmark::RegisterBenchmark("LayoutsSave/50windows", BM_LayoutsSave_50Windows)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PreferencesChange/1000keys", BM_PreferencesChange_1000Keys)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
