/*
 * Test harness built around one wait primitive: spin_until pumps GLib's default main context until
 * a condition holds or a deadline passes. Shell::open, take_ipc and ask all wait through it,
 * polling the RecordingSink vectors that the backend fills while those iterations run. The shared
 * Shell and the scratch directory are function-local statics, created on first use and kept for
 * the life of the process. run_self starts this same binary again as a child process for one test.
 * GuiTest skips any test when DISPLAY is unset or empty.
 */
#include "harness.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <glib.h>

#include "embedded.hpp"
#include "quillon/framework/gtk.hpp"
#include "quillon/icon.hpp"

namespace quillon::framework::gtk::testing {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A ticking source keeps the blocking iteration from sleeping past the deadline.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Asked once per turn: a condition may take what it finds.
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  // The 10 ms timer is removed on every return path, so repeated waits do not pile up ticking
  // sources on the default context.
  g_source_remove(tick);
  return held;
}

std::span<const Asset> test_assets() { return quillon::embedded::assets(); }

std::filesystem::path test_pages_dir() { return QUILLON_GTK_TEST_PAGES; }

std::filesystem::path scratch_dir() {
  static const quillon::testing::ScratchDir scratch;
  return scratch.path();
}

Shell::Shell(std::span<const Asset> assets, std::vector<std::string> user_scripts,
             const std::filesystem::path& data_dir)
    : backend(make_backend()) {
  AppConfig config;
  config.product_name = "quillon";
  config.assets = assets;
  config.app_data_dir = data_dir;
  config.window_icon = icon::png();
  auto ready = backend->init(config, std::move(user_scripts), &sink);
  if (!ready) ADD_FAILURE() << "backend init failed: " << ready.error().message;
}

std::shared_ptr<WindowBackend> Shell::open(WindowConfig config) {
  const std::string label = config.label;
  // Only loads recorded after this index count. An earlier load under the same label, from a
  // window closed before, cannot satisfy this wait.
  const size_t before = sink.loads.size();
  auto window = backend->build_window(config);
  if (!window) {
    ADD_FAILURE() << "build_window failed: " << window.error().message;
    return nullptr;
  }
  const bool loaded = spin_until([&] {
    for (size_t i = before; i < sink.loads.size(); ++i) {
      if (sink.loads[i].first == label) return true;
    }
    return false;
  });
  // A page that never loads is a nonfatal failure, and the built window is still returned to the
  // caller.
  EXPECT_TRUE(loaded) << "the page of " << label << " did not load";
  return *window;
}

std::optional<std::string> Shell::take_ipc(const std::string& label, const std::string& prefix) {
  std::optional<std::string> found;
  spin_until([&] {
    // The first match in arrival order wins. Returning right after erase keeps the invalidated
    // iterator unused, and removing the record means the same message cannot be taken twice.
    for (auto it = sink.ipc.begin(); it != sink.ipc.end(); ++it) {
      if (it->label == label && it->text.starts_with(prefix)) {
        found = it->text;
        sink.ipc.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<std::string> Shell::ask(WindowBackend& window, const std::string& script, const std::string& prefix) {
  auto evaluated = window.eval(script);
  // A failed eval gives nullopt at once, without waiting on the sink.
  if (!evaluated) return std::nullopt;
  return take_ipc(window.label(), prefix);
}

std::string run_self(const std::string& test, const std::string& env) {
  // The child is this binary started through /proc/<pid>/exe. Prefixing env to the shell command
  // sets those variables for the child only. Stderr is merged into the captured text, and a popen
  // failure yields an empty string.
  const std::string command = env + " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_also_run_disabled_tests --gtest_filter=" + test + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

Shell& shared_shell() {
  // The injected script counts its runs in window.__injected, so tests can tell how many times it
  // was injected into a page.
  static Shell shell(test_assets(), {"window.__injected = (window.__injected || 0) + 1;"}, scratch_dir() / "shared");
  return shell;
}

void GuiTest::SetUp() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
}

}  // namespace quillon::framework::gtk::testing
