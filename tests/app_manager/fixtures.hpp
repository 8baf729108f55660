#pragma once
// Real peers for the app_manager tests: the stand-in PowerShell first on PATH,
// a package server on 127.0.0.1, packages made with the zip tool.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "quillon/framework/runtime.hpp"
#include "quillon/support/json.hpp"
#include "quillon/testing/harness.hpp"

namespace quillon::plugins::app_manager::test {

// Runs a coroutine as a task of the runtime and waits for its result; throws
// (failing the test) when none comes within the tests' wait bound. The promise and the
// coroutine are shared with the task: it may outlive a call that gave up.
template <class T>
T complete(asio::awaitable<T> work) {
  auto result = std::make_shared<std::promise<T>>();
  auto owned = std::make_shared<asio::awaitable<T>>(std::move(work));
  auto future = result->get_future();
  framework::spawn([result, owned](framework::AbortToken) -> asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(*owned);
      result->set_value();
    } else {
      result->set_value(co_await std::move(*owned));
    }
  });
  if (future.wait_for(quillon::testing::wait_bound()) != std::future_status::ready) {
    throw std::runtime_error("the task did not end within the wait bound");
  }
  return future.get();
}

using quillon::testing::read_file;
using quillon::testing::ScratchDir;
using quillon::testing::write_file;

// Puts "pwsh" (tests/app_manager/pwsh_standin.py) first on PATH and points it
// at a scenario and at record files in a scratch directory.
class PowerShell {
 public:
  PowerShell();
  void scenario(const json::Value& scenario) const;
  // The lines of a record file ("PWSH_RECORD", "MSIEXEC_RECORD",
  // "PWSH_STOPPED", "PWSH_LAUNCHED"), each a JSON value.
  std::vector<json::Value> records(const std::string& name) const;
  void clear_records() const;

 private:
  ScratchDir dir_;
};

// tests/app_manager/http_server.py serving the files of a scratch directory
// of its own; packages put there later are served too.
class PackageServer {
 public:
  PackageServer();
  const std::filesystem::path& root() const { return root_.path(); }
  std::string url(const std::string& path) const;

 private:
  ScratchDir root_;  // first, so that it outlives the server process
  quillon::testing::PeerProcess server_;
};

// Makes `dir`/`archive` with the zip tool from the given files (name, content),
// with `options` such as "-0" (stored) or "-Z bzip2".
void make_zip(const std::filesystem::path& dir, const std::string& archive,
              const std::vector<std::pair<std::string, std::string>>& files, const std::string& options = "");

}  // namespace quillon::plugins::app_manager::test
