// Another command's latency while 32 package downloads run, beside its idle
// latency in the same run. The command is the app_manager's running check
// (a child process: a stand-in PowerShell that prints nothing), invoked from
// a page of the test backend; the downloads are real installations reading
// from a local server that sends each of them 16 KiB every 100 ms and never
// ends. Each iteration reports the median of 50 commands.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/app_manager/api.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/platform/files.hpp"

namespace {

using namespace quillon;
using namespace std::chrono_literals;
using asio::ip::tcp;
using framework::Json;
using framework::testing::TestApp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCommands = 50;

// A package server on 127.0.0.1 whose packages never finish: a head that
// announces 1 GiB, then 16 KiB every 100 ms.
class SlowServer {
 public:
  SlowServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SlowServer() {
    io_.stop();
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/package.zip";
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) asio::co_spawn(io_, serve(co_await acceptor_.async_accept(asio::use_awaitable)), asio::detached);
  }
  // Ends with an exception when the client goes away.
  static asio::awaitable<void> serve(tcp::socket socket) {
    asio::streambuf request;
    co_await asio::async_read_until(socket, request, "\r\n\r\n", asio::use_awaitable);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
    const std::string piece(16384, 'x');
    asio::steady_timer timer(socket.get_executor());
    for (;;) {
      co_await asio::async_write(socket, asio::buffer(piece), asio::use_awaitable);
      timer.expires_after(100ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// The variables the shell's children and temporary files depend on, set for
// one run and put back afterwards.
class Environment {
 public:
  explicit Environment(const fs::path& dir) : path_(read("PATH")), tmpdir_(read("TMPDIR")) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "pwsh") << "#!/bin/sh\nexit 0\n";
    fs::permissions(bin / "pwsh", fs::perms::owner_all);
    fs::create_directories(dir / "tmp");
    ::setenv("PATH", (bin.string() + ":" + path_.value_or("/usr/bin:/bin")).c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  ~Environment() {
    restore("PATH", path_);
    restore("TMPDIR", tmpdir_);
  }

 private:
  static std::optional<std::string> read(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::optional<std::string> path_, tmpdir_;
};

bool downloading(TestApp& app, int i) {
  const auto seen = app.backend().event_payloads("window-1", "progress-" + std::to_string(i));
  return !seen.empty() && seen.back().find("downloading") != std::string::npos;
}

void BM_CommandLatency(benchmark::State& state, int downloads) {
  auto scratch = platform::files::TempDir::create(fs::temp_directory_path(), "quillon-bench-downloads-");
  if (!scratch) return state.SkipWithError(scratch.error().c_str());
  const Environment environment(scratch->path());
  SlowServer server;
  TestApp app([](framework::Builder& builder) {
    plugins::app_manager::register_app_manager_plugin(builder, plugins::app_manager::make_app_manager());
  });
  framework::WindowConfig window;
  window.label = "window-1";
  window.page = "index.html";
  if (!app.running() || !app.build_window(window)) {
    return state.SkipWithError("the test application did not start");
  }
  for (int i = 0; i < downloads; ++i) {
    const Json release = Json::array({"App" + std::to_string(i), server.url(), nullptr});
    app.send("window-1", "plugin:app_manager|install_app",
             {{"release", release}, {"invokeId", "progress-" + std::to_string(i)}});
  }
  const bool all_running = quillon::testing::wait_until(
      [&] {
        for (int i = 0; i < downloads; ++i) {
          if (!downloading(app, i)) return false;
        }
        return true;
      },
      30s);
  if (!all_running) return state.SkipWithError("the downloads did not all start");

  for (auto _ : state) {
    std::vector<double> seconds;
    for (int k = 0; k < kCommands; ++k) {
      const auto start = Clock::now();
      const auto answer = app.invoke("window-1", "plugin:app_manager|is_app_launched", {{"appName", "Other"}});
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!answer || !answer->ok) return state.SkipWithError("the command failed");
    }
    std::nth_element(seconds.begin(), seconds.begin() + kCommands / 2, seconds.end());
    state.SetIterationTime(seconds[kCommands / 2]);
  }
  for (int i = 0; i < downloads; ++i) {
    if (!downloading(app, i)) state.SkipWithError("a download ended during the measurement");
    app.invoke("window-1", "plugin:app_manager|cancel_installation", {{"appName", "App" + std::to_string(i)}});
  }
  // The cancelled tasks remove their directories before the scratch goes.
  quillon::testing::wait_until([&] { return fs::is_empty(scratch->path() / "tmp"); }, 30s);
}

[[maybe_unused]] const bool registered = [] {
  for (auto* b : {benchmark::RegisterBenchmark("CommandLatency/idle", BM_CommandLatency, 0),
                  benchmark::RegisterBenchmark("CommandLatency/downloads32", BM_CommandLatency, 32)}) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
