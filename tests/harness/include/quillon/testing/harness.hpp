#pragma once
// What every test binary shares: the one bound of its waits, the wait itself,
// file reads and writes, and scratch folders.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::testing {

// The bound of every wait in the tests. A wait ends as soon as its condition
// holds, so the bound only matters when something is wrong and can be generous:
// a minute, for a machine kept busy by other work. The environment variable
// QUILLON_TEST_TIMEOUT_MULTIPLIER (a positive number) scales it for slower
// machines or builds.
std::chrono::milliseconds wait_bound();

// Polls `condition` until it holds or `timeout` passes; its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = wait_bound());

// A point where a thread under test stops until the test opens it: to hold
// a piece of work (a file write) in the middle while the test checks what
// does not wait for it.
class Gate {
 public:
  // On the thread under test: marks the gate reached, then waits until it is
  // opened or the bound passes. True when it was opened.
  bool pass();
  // On the test's thread: waits, bounded, until a thread has reached it.
  bool wait_reached();
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool opened_ = false;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes the bytes, creating missing parent directories; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A fresh private directory under the system temporary directory, removed
// with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A peer program that prints one line when it is ready (where it listens) and
// runs until its standard input closes. Ended with the object: its standard
// input closed, then SIGTERM, then reaped; killed when the thread that started
// it ends first (a crashed test). Throws when it does not start.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  const std::string& first_line() const { return first_line_; }

 private:
  void end();

  int pid_ = -1;
  int stdin_ = -1;
  std::string first_line_;
};

}  // namespace quillon::testing
