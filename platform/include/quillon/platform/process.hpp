#pragma once
// Child processes without a console window. Arguments are passed as a vector
// (never through a shell); on Windows they are quoted by the command-line rules.
#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillon/support/result.hpp"

namespace quillon::platform {

struct Command {
  std::string program;  // a path, or a name found on PATH
  std::vector<std::string> args;
  bool hidden = true;   // no console window (CREATE_NO_WINDOW on Windows)
};

struct Output {
  int exit_code = -1;  // -1 when ended by a signal
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs and waits, capturing both streams (drained together, no deadlock).
// The waits are asynchronous on the awaiting coroutine's executor: no thread
// is held while the child runs. A child is always waited for to its end: the
// awaiting operation cannot be cancelled.
asio::awaitable<Result<Output>> async_run_with_output(Command command);
// Runs and waits for the exit code; standard handles on the null device.
asio::awaitable<Result<int>> async_run_status(Command command);

// The same, blocking the calling thread, for programs without a runtime
// (tools, benchmarks); never on a runtime worker.
Result<Output> run_with_output(const Command& command);
Result<int> run_status(const Command& command);
// Starts without waiting.
Status spawn_detached(const Command& command);
// Starts `command` once this process has ended, so that the new process never
// meets this one's windows, hot keys or open files. `command.program` is a path.
Status spawn_after_exit(const Command& command);

// Quotes one argument by the rules that the Windows command-line parser undoes
// (enclosed in quotes when empty or holding a blank or tab; backslashes before a
// quote doubled; quotes escaped).
std::string quote_windows_argument(const std::string& argument);

}  // namespace quillon::platform
