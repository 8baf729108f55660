#pragma once
// Real peers for the updater tests: the local update service, minisign keys
// and signatures, zip archives, stand-in programs, and what the shell logged
// and sent to its pages.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "quillon/framework/runtime.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/support/json.hpp"
#include "quillon/testing/log_capture.hpp"
#include "quillon/testing/page_responder.hpp"
#include "quillon/testing/update_server.hpp"
#include "updater/state.hpp"
#include "updater/window.hpp"

namespace quillon::updater::test {

namespace fs = std::filesystem;
using json::Value;

// Runs a coroutine as a task of the runtime; its value arrives in the future.
template <class T>
std::future<T> start(std::function<asio::awaitable<T>()> make) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  framework::spawn([make = std::move(make), promise](framework::AbortToken) -> asio::awaitable<void> {
    promise->set_value(co_await make());
  });
  return future;
}

// The future's value, or none when it did not arrive within `timeout`.
template <class T>
std::optional<T> get(std::future<T>& future, std::chrono::milliseconds timeout = quillon::testing::wait_bound()) {
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

using Scratch = quillon::testing::ScratchDir;
using quillon::testing::read_file;
using quillon::testing::write_file;

using quillon::testing::UpdateServer;

// The service's check endpoint, in the form builds configure it.
std::string check_endpoint(const UpdateServer& server);
// Short waits (the first check after 300 ms, a cycle every 600 ms) and the
// endpoint, when there is one.
UpdaterSettings test_settings(std::optional<std::string> endpoint = std::nullopt);

// Runs a program found on PATH and fails the test when it does not succeed.
void run_ok(const std::vector<std::string>& argv);

std::string base64_of_file(const fs::path& path);
// Bytes that do not compress.
std::string random_bytes(std::size_t n);
std::string base64_of_text(std::string_view bytes);

// A minisign key pair without a password, made by the minisign tool.
struct KeyPair {
  fs::path public_key;
  fs::path secret_key;
  std::string public_key_b64;  // base64 of the public-key file, as builds embed it
};
KeyPair make_key_pair(const fs::path& dir, const std::string& name);
// The committed test-only pair that this binary's build embeds.
KeyPair embedded_key_pair();
// Signs `file` (extra minisign arguments, e.g. "-l") and returns the base64
// of the signature file.
std::string sign(const KeyPair& keys, const fs::path& file, const std::vector<std::string>& extra = {});

// Makes `archive` with the zip tool from the files of `dir` (names relative to it).
void make_zip(const fs::path& dir, const fs::path& archive, const std::vector<std::string>& names);

// A directory of stand-in programs first on PATH while the object lives. Each
// stand-in appends its arguments, one per line followed by "--", to
// <dir>/<name>.args and exits with the given code.
class StandIns {
 public:
  StandIns();
  ~StandIns();
  void add(const std::string& name, int exit_code = 0);
  fs::path args_file(const std::string& name) const { return dir_ / (name + ".args"); }
  const fs::path& dir() const { return dir_.path(); }

 private:
  Scratch dir_;
  std::string old_path_;
};
// A shell script that records its arguments like a stand-in, as a file.
std::string recorder_script(const fs::path& record, int exit_code = 0);

// Sets an environment variable while the object lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using quillon::testing::PageResponder;

// Records of every logger, kept from the first use on.
using quillon::testing::clear_log_records;
using quillon::testing::log_records;
using quillon::testing::messages;

// The payloads of `event` that the window's page received, in order.
std::vector<Value> page_events(framework::testing::TestBackend& backend, const std::string& label,
                               std::string_view event);

// Answers the latest script that run_script evaluated in the window, as a page
// whose function returned the value with JSON text `reply`.
bool answer_script(framework::testing::TestApp& app, const std::string& label, const std::string& reply);

// Opens the update window on the main thread, where a command's task opens it.
inline std::pair<std::optional<framework::Window>, bool> open_window(framework::testing::TestApp& t,
                                                                     const Update& update) {
  return t.run_on_main([&update](framework::MainApp& main) { return open_update_window(main, update); });
}

}  // namespace quillon::updater::test
