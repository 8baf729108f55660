#pragma once
// A real GTK + WebKit backend driven through a recording sink: tests build
// windows, spin the main context until what they expect has been reported,
// and read the records.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillon/framework/backend.hpp"
#include "quillon/testing/harness.hpp"

namespace quillon::framework::gtk::testing {

struct IpcRecord {
  std::string label;
  std::string origin;
  std::string text;
  ReplyId reply;
};

class RecordingSink final : public BackendSink {
 public:
  void on_ipc_message(const std::string& label, const std::string& origin_url, const std::string& text,
                      ReplyId reply) override {
    ipc.push_back({label, origin_url, text, reply});
  }
  void on_window_event(const std::string& label, const WindowEvent& event) override {
    events.emplace_back(label, event);
  }
  void on_page_load(const std::string& label, const std::string& url) override { loads.emplace_back(label, url); }
  void on_document_committed(const std::string& label) override { commits.push_back(label); }
  void on_external_navigation(const std::string& label, const std::string& url) override {
    external.emplace_back(label, url);
  }
  void on_end_requested(const std::string& cause) override {
    end_requests.push_back(cause);
    if (on_end) on_end();
  }

  std::vector<IpcRecord> ipc;
  std::vector<std::pair<std::string, WindowEvent>> events;
  std::vector<std::pair<std::string, std::string>> loads;
  std::vector<std::string> commits;  // labels
  std::vector<std::pair<std::string, std::string>> external;
  std::vector<std::string> end_requests;
  std::function<void()> on_end;
};

// Runs the default main context until `done` holds or `limit` has passed;
// returns whether it holds.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = quillon::testing::wait_bound());

// The assets built from tests/gtk/pages.
std::span<const Asset> test_assets();
std::filesystem::path test_pages_dir();

// One initialised backend with its sink and its own application data
// directory.
struct Shell {
  Shell(std::span<const Asset> assets, std::vector<std::string> user_scripts, const std::filesystem::path& data_dir);
  std::shared_ptr<AppBackend> backend;
  RecordingSink sink;

  // Builds a window and waits until its page has loaded.
  std::shared_ptr<WindowBackend> open(WindowConfig config);
  // Waits for a message from `label` starting with `prefix`; removes and
  // returns its text.
  std::optional<std::string> take_ipc(const std::string& label, const std::string& prefix);
  // Evaluates `script` in the window and waits for the message it posts.
  std::optional<std::string> ask(WindowBackend& window, const std::string& script, const std::string& prefix);
};

// Runs one test of this binary (its full name, disabled ones included) in a
// process of its own with `env` ("NAME='value' ...") set; its output.
std::string run_self(const std::string& test, const std::string& env);

// The shell every test shares (scripts: a counter of injections).
Shell& shared_shell();
std::filesystem::path scratch_dir();

// Base of tests that need a display: skipped without one.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace quillon::framework::gtk::testing
