/*
 * Implements the helpers every test binary shares: a wait bound scaled by an environment variable,
 * a polling loop, a gate that pauses a thread until the test opens it, whole-file reads and
 * writes, self-removing temporary directories, and a peer process tied to the test by pipes. The
 * bound is computed once per process. The PeerProcess constructor blocks until the child prints
 * its first line, which is how callers learn where the peer listens.
 */
#include "quillon/testing/harness.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quillon::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Unset or empty gives 1. strtod must consume the whole text: "2" gives 2, while "2x" or "0"
// throws.
double multiplier() {
  const char* text = std::getenv("QUILLON_TEST_TIMEOUT_MULTIPLIER");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // A mistyped value would silently keep the default bound: refuse it instead.
  if (*end != '\0' || !std::isfinite(value) || value <= 0) {
    throw std::invalid_argument(std::string("QUILLON_TEST_TIMEOUT_MULTIPLIER is not a positive number: ") + text);
  }
  return value;
}

}  // namespace

std::chrono::milliseconds wait_bound() {
  // A function-local static, so the variable is read once, on the first call, and later changes
  // have no effect. A multiplier of 1.5 gives 90000 ms.
  static const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(60s * multiplier());
  return bound;
}

// Notifies before waiting so a test blocked in wait_reached wakes; when open has already happened,
// the predicate holds and pass returns at once.
bool Gate::pass() {
  std::unique_lock lock(mutex_);
  reached_ = true;
  changed_.notify_all();
  return changed_.wait_for(lock, wait_bound(), [this] { return opened_; });
}

// reached_ is never reset, so once any thread has passed the gate, later calls return true at
// once.
bool Gate::wait_reached() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait_bound(), [this] { return reached_; });
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  opened_ = true;
  changed_.notify_all();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Short pauses first, so quick conditions are seen quickly; longer ones
  // later, so slow conditions (such as a peer program's run) do not keep a
  // core busy.
  auto pause = 1ms;
  while (!condition()) {
    // One last check at the deadline, so a condition that turned true during the final sleep still
    // counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 ms, then 20 ms each.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

// A failed open leaves the stream bad, so the iterator range is empty and the result is an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open and a failed write both leave the stream failed, so this one check after the
  // write catches either.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// mkdtemp replaces the XXXXXX in place and creates the directory with owner-only permissions.
ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "quillon-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int in[2], out[2];
  if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The peer dies with the test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Same check as for the shell: if the parent died before prctl took effect, no death signal
    // would come.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The write end of the child's stdin is kept open; closing it in end() is the peer's signal to
  // stop.
  stdin_ = in[1];
  char c;
  while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
  ::close(out[0]);
  // A failed fork leaves pid_ at -1; a child that exits or fails exec before printing gives
  // end-of-file and an empty line. Either way end() cleans up and the message names the last
  // argument.
  if (pid_ < 0 || first_line_.empty()) {
    end();
    throw std::runtime_error(argv.back() + " did not start");
  }
}

PeerProcess::~PeerProcess() { end(); }

// Closes stdin first, then sends SIGTERM at once and blocks in waitpid. Both fields are reset, so
// a second call does nothing.
void PeerProcess::end() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace quillon::testing
