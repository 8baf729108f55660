/*
 * Tests the child-process helpers by running small sh scripts and inspecting what the children
 * saw. It covers pipes drained in either order, verbatim arguments, empty stdin, default signal
 * handling, no stray descriptors, and waits that leave the thread free. It also covers null
 * standard handles for run_status, one error text for a missing program, and detached and
 * after-exit launches that leave no zombie or inherited descriptor. Scratch files live in the
 * ScratchDir held by the ProcessTest fixture.
 */
#include "quillon/platform/process.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "quillon/platform/files.hpp"
#include "quillon/testing/harness.hpp"

namespace platform = quillon::platform;
namespace fs = std::filesystem;
using platform::Command;

namespace {

Command shell(const std::string& script, std::vector<std::string> args = {}) {
  // With sh -c, the word after the script becomes $0, so the appended args reach the script as $1,
  // $2 and onward.
  Command c{"sh", {"-c", script, "sh"}};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return c;
}

using quillon::testing::read_file;
using quillon::testing::wait_until;

}  // namespace

class ProcessTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return dir_ / name; }
  quillon::testing::ScratchDir dir_;
};

TEST(RunWithOutput, DrainsBothLargeStreams) {
  // Each stream is written whole before the other: a reader that waits on
  // one pipe only would deadlock against the child.
  constexpr int kSize = 3 * 1024 * 1024;
  for (const char* order : {"out_first", "err_first"}) {
    const std::string out = "head -c " + std::to_string(kSize) + " /dev/zero | tr '\\0' o";
    // Stderr gets one byte more than stdout, so output landing in the wrong stream shows up as a
    // size mismatch.
    const std::string err = "head -c " + std::to_string(kSize + 1) + " /dev/zero | tr '\\0' e >&2";
    const std::string script = std::string(order) == "out_first" ? out + "; " + err : err + "; " + out;
    // exit 7 checks that the exit code is kept along with the captured output.
    auto r = platform::run_with_output(shell(script + "; exit 7"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 7);
    ASSERT_EQ(r->stdout_bytes.size(), static_cast<std::size_t>(kSize));
    ASSERT_EQ(r->stderr_bytes.size(), static_cast<std::size_t>(kSize + 1));
    EXPECT_EQ(r->stdout_bytes.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r->stderr_bytes.find_first_not_of('e'), std::string::npos);
  }
}

TEST(RunWithOutput, ArgumentsArriveVerbatimWithoutAShell) {
  const std::vector<std::string> args = {"", "two words", "quote\"d", "$HOME", "`id`", "a\\b", "中文", "-x", ";ls"};
  // Printing each argument in brackets makes the empty one visible as [].
  auto r = platform::run_with_output(shell("for a in \"$@\"; do printf '[%s]' \"$a\"; done", args));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_bytes, "[][two words][quote\"d][$HOME][`id`][a\\b][中文][-x][;ls]");
  EXPECT_EQ(r->stderr_bytes, "");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunWithOutput, StdinIsEmptyAndExitBySignalIsMinusOne) {
  // cat ends at once only if stdin is already at end of input; otherwise it would wait on whatever
  // stdin was inherited.
  auto r = platform::run_with_output(shell("cat; echo done"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_bytes, "done\n");

  // kill -9 $$ kills the shell itself, so the run ends by a signal while the line written before
  // it stays in stdout_bytes.
  auto killed = platform::run_with_output(shell("echo partial; kill -9 $$"));
  ASSERT_TRUE(killed.has_value()) << killed.error();
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_EQ(killed->stdout_bytes, "partial\n");
}

TEST(RunWithOutput, ChildrenStartWithDefaultSignalHandling) {
  // An ignored SIGPIPE here must not leak into children (it would keep
  // pipelines such as `yes | head` running forever).
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto r = platform::run_with_output(Command{"grep", {"-E", "^(SigIgn|SigBlk)", "/proc/self/status"}});
  ::signal(SIGPIPE, previous);
  ASSERT_TRUE(r.has_value()) << r.error();
  std::istringstream lines(r->stdout_bytes);
  std::string key, mask;
  while (lines >> key >> mask) {
    // The masks are hexadecimal and signal n is bit n-1, so SIGPIPE, 13 on Linux, is bit 12, value
    // 0x1000.
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << key << " " << mask;
  }
}

TEST(RunWithOutput, ChildrenGetOnlyTheStandardHandles) {
  // A descriptor opened without close-on-exec (as libraries sometimes do).
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // $$ is the shell's own pid; exit 0 keeps the run successful whether or not the test finds the
  // descriptor.
  auto r = platform::run_with_output(shell("test -e /proc/$$/fd/" + std::to_string(leaky) + " && echo leaked; exit 0"));
  ::close(leaky);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_bytes, "");
}

TEST_F(ProcessTest, AWaitForAChildHoldsNoThread) {
  // One thread for both runs: the first child ends only once the second one
  // has started. The children give up after 20 s, so a wait that held the
  // thread fails, bounded.
  const fs::path fifo = file("fifo");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // Opening a fifo blocks until its other end is opened, so writer and reader each wait for the
  // other; timeout makes a stuck one exit non-zero after 20 s.
  const Command write = shell("timeout 20 sh -c 'echo go > \"$1\"' sh \"$1\"", {fifo.string()});
  const Command read = shell("timeout 20 cat \"$1\"", {fifo.string()});
  // Each order puts the writer under a different kind of wait, so both the output wait and the
  // status wait are shown to let the other child start.
  for (const bool writer_first : {true, false}) {
    SCOPED_TRACE(writer_first ? "output of the writer awaited first" : "status of the writer awaited first");
    asio::io_context io;
    std::optional<quillon::Result<platform::Output>> with_output;
    std::optional<quillon::Result<int>> status;
    const auto output_run = [&, command = writer_first ? write : read]() -> asio::awaitable<void> {
      with_output = co_await platform::async_run_with_output(command);
    };
    const auto status_run = [&, command = writer_first ? read : write]() -> asio::awaitable<void> {
      status = co_await platform::async_run_status(command);
    };
    if (writer_first) {
      asio::co_spawn(io, output_run, asio::detached);
      asio::co_spawn(io, status_run, asio::detached);
    } else {
      asio::co_spawn(io, status_run, asio::detached);
      asio::co_spawn(io, output_run, asio::detached);
    }
    io.run();
    ASSERT_TRUE(with_output && *with_output) << (with_output ? with_output->error() : "");
    EXPECT_EQ((*with_output)->exit_code, 0);
    // When the output run is the writer, its line went into the fifo and stdout is empty; when it
    // is the reader, cat prints the writer's line.
    EXPECT_EQ((*with_output)->stdout_bytes, writer_first ? "" : "go\n");
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, 0);
  }
}

TEST_F(ProcessTest, RunStatusPutsStandardHandlesOnTheNullDevice) {
  // The listing of /proc/$$/fd shows the shell's own descriptors and goes through cat into the
  // file named by $1; exit 3 must still come back after the two echoes.
  auto r = platform::run_status(shell("ls -l /proc/$$/fd/ | cat > \"$1\"; echo noise; echo more >&2; exit 3",
                                      {file("fds.txt").string()}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 3);
  const std::string listing = read_file(file("fds.txt"));
  EXPECT_NE(listing.find(" 0 -> /dev/null"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" 1 -> /dev/null"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" 2 -> /dev/null"), std::string::npos) << listing;
}

TEST(Process, ProgramNotFound) {
  // A bare name searched on PATH, a relative path and an absolute path must all fail the same way.
  for (const char* program : {"quillon-no-such-program", "./quillon-no-such-program", "/nonexistent/bin/x"}) {
    const Command c{program, {"arg"}};
    auto out = platform::run_with_output(c);
    ASSERT_FALSE(out.has_value()) << program;
    EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
    auto status = platform::run_status(c);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
    auto detached = platform::spawn_detached(c);
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error(), "No such file or directory (os error 2)");
  }
}

TEST_F(ProcessTest, DetachedChildRunsAndIsReaped) {
  const fs::path pid_file = file("pid");
  // The pid is written under a temporary name and renamed, so the file never appears half-written.
  ASSERT_TRUE(platform::spawn_detached(shell("echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"", {pid_file.string()})));
  ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }));
  const std::string pid = read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  // Only the first line is the pid; its /proc entry vanishes once the process has been reaped.
  const fs::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
  // Once it has ended, nothing of it remains: no zombie waiting for us.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(proc); }));
}

TEST(Process, AfterExitTheCommandStartsOnceThisProcessHasEndedAndHoldsNothingOfIt) {
  // The dying process holds a lock on a descriptor that a child would
  // inherit; the command can take the lock only when the process and
  // everything it left open are gone. The dying process is a fresh run of
  // this binary: it names the folder after its parent, this process.
  const auto folder = [](pid_t test_pid) {
    // The dying process computes the same folder from getppid, which is this process because the
    // death-test statement runs in a child started from it.
    return fs::temp_directory_path() / ("quillon_after_exit_" + std::to_string(test_pid));
  };
  const fs::path dir = folder(::getpid());
  fs::create_directories(dir);
  // The threadsafe style runs the death-test statement in a fresh execution of this binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const fs::path lock = folder(::getppid()) / "lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        // A second descriptor far from the low numbers that the spawn reuses.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::fcntl(fd, F_DUPFD, 100) < 0) ::_exit(2);
        auto started = platform::spawn_after_exit(Command{
            "/bin/sh",
            {"-c", "cd \"$1\"; if flock -n lock true; then echo free; else echo held; fi > result.tmp; mv result.tmp result",
             "sh", lock.parent_path().string()}});
        ::_exit(started ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(wait_until([&] { return fs::exists(dir / "result"); }));
  // free means flock -n found no holder, so the dying process and every descriptor sharing its
  // lock had closed before the command ran.
  EXPECT_EQ(read_file(dir / "result"), "free\n");
  // The folder is named by process id, so removing it keeps a later run with a reused pid from
  // reading an old result.
  fs::remove_all(dir);
}
