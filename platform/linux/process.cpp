#include "quillon/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "fd.hpp"
#include "quillon/platform/files.hpp"

extern char** environ;

namespace quillon::platform {
namespace {

using files::os_error_text;

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Children start with default signal handling and nothing blocked, whatever
// this process has set up for its own threads.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool new_session) {
    posix_spawnattr_init(&attr_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The program and its arguments as exec takes them; valid while `command` is.
std::vector<char*> argv_of(const Command& command) {
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A descriptor that becomes readable when the process `pid` ends.
Fd pidfd_of(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

Result<pid_t> spawn(const Command& command, FileActions& actions, bool new_session) {
  // Descriptors that libraries opened without close-on-exec stay with us.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  std::vector<char*> argv = argv_of(command);
  SpawnAttributes attributes(new_session);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

using Descriptor = asio::posix::stream_descriptor;

// Hands `fd` to the reactor of the awaiting coroutine's executor.
asio::awaitable<Result<Descriptor>> watch(Fd& fd) {
  Descriptor descriptor(co_await asio::this_coro::executor);
  std::error_code error;
  descriptor.assign(fd.get(), error);
  if (error) co_return fail(os_error_text(error.value()));
  fd.release();
  co_return std::move(descriptor);
}

// Waits for the child's end without holding a thread: its pidfd becomes
// readable when it exits, and the reaping wait then returns at once.
asio::awaitable<Result<int>> wait_for_exit(pid_t pid) {
  Fd pidfd = pidfd_of(pid);
  if (pidfd.valid()) {
    if (auto descriptor = co_await watch(pidfd)) {
      std::error_code error;
      co_await descriptor->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
    }
  }
  // Without a pidfd (refused by the system), the wait blocks: the child must be reaped.
  co_return wait_for(pid);
}

struct Drained {
  std::string bytes;
  std::error_code error;
};

asio::awaitable<Drained> drain(Descriptor& pipe) {
  Drained drained;
  std::array<char, 65536> buf;
  for (;;) {
    std::error_code error;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, error));
    drained.bytes.append(buf.data(), n);
    if (error == asio::error::eof) co_return drained;
    if (error) {
      drained.error = error;
      co_return drained;
    }
  }
}

asio::awaitable<Result<Output>> collect_output(Command command) {
  Fd out_read, out_write, err_read, err_write;
  if (auto s = make_pipe(out_read, out_write); !s) co_return fail(s.error());
  if (auto s = make_pipe(err_read, err_write); !s) co_return fail(s.error());
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);
  auto pid = spawn(command, actions, false);
  if (!pid) co_return fail(pid.error());
  out_write.reset();
  err_write.reset();

  // Both streams are drained together so that a child filling one pipe
  // never waits on us while we wait on the other.
  Output output;
  std::string read_error;
  auto out = co_await watch(out_read);
  auto err = co_await watch(err_read);
  if (out && err) {
    using namespace asio::experimental::awaitable_operators;
    auto [out_part, err_part] = co_await (drain(*out) && drain(*err));
    output.stdout_bytes = std::move(out_part.bytes);
    output.stderr_bytes = std::move(err_part.bytes);
    if (auto error = out_part.error ? out_part.error : err_part.error) read_error = os_error_text(error.value());
  } else {
    read_error = out ? err.error() : out.error();
  }
  // Closed before the wait, so that a child still writing ends.
  out_read.reset();
  err_read.reset();
  if (out) out->close();
  if (err) err->close();
  auto code = co_await wait_for_exit(*pid);
  if (!code) co_return fail(code.error());
  if (!read_error.empty()) co_return fail(read_error);
  output.exit_code = *code;
  co_return output;
}

asio::awaitable<Result<int>> run_for_status(Command command) {
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(command, actions, false);
  if (!pid) co_return fail(pid.error());
  co_return co_await wait_for_exit(*pid);
}

// Runs `work` as a coroutine of its own that no cancellation reaches: a
// child, once started, is waited for to its end and never left unreaped.
template <class T>
asio::awaitable<T> to_the_end(asio::awaitable<T> work) {
  std::optional<T> result;
  co_await asio::co_spawn(
      co_await asio::this_coro::executor, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(work)); },
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  co_return std::move(*result);
}

template <class T>
T block_on(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(work)); },
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
  io.run();
  return std::move(*result);
}

}  // namespace

asio::awaitable<Result<Output>> async_run_with_output(Command command) {
  co_return co_await to_the_end(collect_output(std::move(command)));
}

asio::awaitable<Result<int>> async_run_status(Command command) {
  co_return co_await to_the_end(run_for_status(std::move(command)));
}

Result<Output> run_with_output(const Command& command) { return block_on(async_run_with_output(command)); }

Result<int> run_status(const Command& command) { return block_on(async_run_status(command)); }

Status spawn_detached(const Command& command) {
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto pid = spawn(command, actions, true);
  if (!pid) return fail(pid.error());
  // Reap the child when it ends so that it never lingers as a zombie.
  std::thread([child = *pid] { (void)wait_for(child); }).detach();
  return {};
}

Status spawn_after_exit(const Command& command) {
  const Fd self = pidfd_of(::getpid());
  if (!self.valid()) return fail(os_error_text(errno));
  std::vector<char*> argv = argv_of(command);
  constexpr int kWaitFd = STDERR_FILENO + 1;

  // Only async-signal-safe calls between fork and exec: other threads may
  // hold locks that the child's copy of them would never release.
  const pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    // Nothing of this process may stay open in the waiting child (the display
    // connection would outlive the process otherwise).
    if (::dup2(self.get(), kWaitFd) < 0) ::_exit(127);
    ::close_range(kWaitFd + 1, ~0U, 0);
    pollfd ended{kWaitFd, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(kWaitFd);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  return {};
}

std::string quote_windows_argument(const std::string& argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // A run of backslashes before a quote is doubled, plus one for the quote.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

}  // namespace quillon::platform
