/*
 * Runs the shell under test and the helper programs that end-to-end tests drive. run_program
 * starts a program, collects its standard output through a pipe and reaps it. The xdo functions
 * build xdotool and xprop command lines on top of run_program and parse the text they print.
 * ShellProcess creates a temporary home at construction, forks the shell into it with the XDG
 * directories pointed inside, follows its exit by polling waitpid, and removes the home on
 * destruction unless keep_ is set or the current test has failed. frame_layout builds the JSON
 * text of a one-window layout from tabs and a geometry.
 */
#include "quillon/testing/e2e.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quillon::testing {
namespace fs = std::filesystem;

namespace {

// Folds a waitpid status into one number: the exit status, or 128 plus the signal number for a
// death by signal (SIGKILL, 9, gives 137), or -1 for any other status.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Pointers into `texts` followed by a null terminator, the argv/envp form exec takes; they stay
// valid only while `texts` lives unchanged, which is why callers keep their own copy alive beside
// the result.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The inherited environment with `overrides` applied.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  // A map holds one value per name, so an override replaces the inherited value, a later override
  // beats an earlier one, and the result comes out sorted by name.
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    // Entries without '=' are dropped; the split is at the first '=', so a value may itself
    // contain '='.
    if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

// True only when DISPLAY is set and not empty.
bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// Rereads the whole file on each poll; a missing or unreadable file reads as empty and so just
// keeps the wait going.
bool wait_for_file_text(const fs::path& path, std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return read_file(path).find(text) != std::string::npos; }, timeout);
}

// Only standard output is captured; standard input and standard error are inherited. When the pipe
// or the spawn fails, a default-constructed ProgramResult comes back.
ProgramResult run_program(const std::vector<std::string>& argv) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except the one dup2 installs as its stdout, so
  // the read below ends once the child's output closes.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> args = argv;
  auto c_args = c_strings(args);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0]; the child gets this process's environment unchanged.
  const int spawned = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see end-of-file.
  close(fds[1]);
  ProgramResult result;
  if (spawned != 0) {
    close(fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Output is drained before waiting, so a child that writes more than the pipe holds is never
  // stuck on a full pipe while the parent sits in waitpid.
  waitpid(pid, &status, 0);
  result.exit_code = exit_code_of(status);
  return result;
}

// The home exists from construction on, so files can be placed in it before start is called.
ShellProcess::ShellProcess(ShellOptions options) : options_(std::move(options)) {
  std::string pattern = (fs::temp_directory_path() / "quillon-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
}

// Stops a shell still running, then keeps the home for inspection when keep_ is set or the current
// gtest test has failed; otherwise removes it, ignoring errors.
ShellProcess::~ShellProcess() {
  // A recorded exit_code_ means the child was already reaped, so stop would have nothing to do.
  if (pid_ > 0 && !exit_code_) stop();
  if (keep_ || ::testing::Test::HasFailure()) {
    std::cerr << "[ harness ] kept the shell's home: " << home_ << "\n";
    return;
  }
  std::error_code ec;
  fs::remove_all(home_, ec);
}

void ShellProcess::write_app_file(std::string_view name, std::string_view bytes) const {
  write_file(app_file(name), bytes);
}

std::string ShellProcess::read_app_file(std::string_view name) const { return read_file(app_file(name)); }

// For each occurrence of `marker` at or after offset `from` in the app log, the rest of that line
// after the marker. E.g. log "a x=1\nb x=2" with marker "x=" gives {"1", "2"}: on the last line
// find returns npos, and substr then takes everything to the end.
std::vector<std::string> ShellProcess::log_tails(std::string_view marker, std::size_t from) const {
  const std::string log = app_log();
  std::vector<std::string> tails;
  // The search resumes one character past the previous hit rather than past the marker, so
  // overlapping occurrences each count.
  for (auto at = log.find(marker, from); at != std::string::npos; at = log.find(marker, at + 1)) {
    const auto start = at + marker.size();
    tails.push_back(log.substr(start, log.find('\n', start) - start));
  }
  return tails;
}

// The last tab is the active one: three tabs give active 2. Each tab gets an empty title, and the
// tab list is serialized into a string held in the window's extra field rather than nested as
// JSON.
std::string frame_layout(const std::vector<std::string>& tabs, int x, int y, int width, int height) {
  nlohmann::json extra = {{"tabs", nlohmann::json::array()}, {"active", tabs.size() - 1}};
  for (const auto& url : tabs) extra["tabs"].push_back({{"url", url}, {"title", ""}});
  // Numbers as floating point, as the shell writes them.
  const nlohmann::json window = {{"url", "frame.html"},
                                 {"title", ""},
                                 {"label", "window-1"},
                                 {"x", double(x)},
                                 {"y", double(y)},
                                 {"width", double(width)},
                                 {"height", double(height)},
                                 {"decorations", true},
                                 {"fullscreen", false},
                                 {"visible", true},
                                 {"extra", extra.dump()}};
  // One layout with id 1, marked opened, holding the single window under its label; current points
  // at that id, and layouts are keyed by the id as a string.
  const nlohmann::json layout = {{"id", 1}, {"name", "builtin"}, {"opened", true}, {"propses", {{"window-1", window}}}};
  return nlohmann::json{{"current", 1}, {"layouts", {{"1", layout}}}}.dump();
}

// Returns false when a pid is already recorded or fork fails; an exec or setup failure in the
// child shows up later as exit code 127.
bool ShellProcess::start() {
  if (pid_ > 0) return false;
  std::vector<std::pair<std::string, std::string>> vars = {
      {"HOME", home_.string()},
      {"XDG_DATA_HOME", data_home().string()},
      {"XDG_CONFIG_HOME", (home_ / "config").string()},
      {"XDG_CACHE_HOME", (home_ / "cache").string()},
  };
  // Caller variables come after the defaults, so through environment() they override HOME or the
  // XDG paths.
  vars.insert(vars.end(), options_.env.begin(), options_.env.end());
  auto env = environment(vars);
  // Every string the child needs is prepared before fork, so between fork and exec the child only
  // makes system calls.
  auto c_env = c_strings(env);
  std::vector<std::string> args = {options_.executable.string()};
  auto c_args = c_strings(args);

  const fs::path cwd = options_.working_dir.empty() ? home_ : options_.working_dir;
  const std::string out = (home_ / "stdout.txt").string();
  const std::string err = (home_ / "stderr.txt").string();
  // fork + exec rather than posix_spawn: the shell must die with the test
  // process, or a crashed test leaves a shell holding the display's hot keys.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, the death signal would never come; comparing the parent
    // pid catches that case and exits.
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // stdin reads /dev/null, stdout and stderr go to files in the home, truncated on each start;
    // any failure here ends the child with 127.
    if (in < 0 || o < 0 || e < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(o, STDOUT_FILENO) < 0 ||
        dup2(e, STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    // execve does not search PATH, so options_.executable has to be a path to the program.
    execve(c_args[0], c_args.data(), c_env.data());
    _exit(127);
  }
  if (pid < 0) {
    std::cerr << "[ harness ] cannot start " << options_.executable << ": " << std::strerror(errno) << "\n";
    return false;
  }
  pid_ = pid;
  return true;
}

std::optional<int> ShellProcess::pid() const {
  if (pid_ <= 0) return std::nullopt;
  return pid_;
}

// Non-blocking reap: the first waitpid that returns the pid records the exit code, after which the
// pid is not waited on again and running stays false.
bool ShellProcess::running() {
  if (pid_ <= 0 || exit_code_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_code_ = exit_code_of(status);
    return false;
  }
  return true;
}

// Returns nullopt both when never started and when the shell still runs at the timeout; polling
// running() reaps the exit along the way.
std::optional<int> ShellProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  wait_until([this] { return !running(); }, timeout);
  return exit_code_;
}

// SIGTERM first, SIGKILL when the shell outlives `grace`; each step waits up to grace, so stop can
// take twice grace. The result is, e.g., 143 after a death by SIGTERM, 137 after SIGKILL, or -1
// when never started or not reaped.
int ShellProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (running()) {
    kill(pid_, SIGTERM);
    if (!wait_exit(grace)) {
      kill(pid_, SIGKILL);
      wait_exit(grace);
    }
  }
  return exit_code_.value_or(-1);
}

std::string ShellProcess::stdout_text() const { return read_file(home_ / "stdout.txt"); }
std::string ShellProcess::stderr_text() const { return read_file(home_ / "stderr.txt"); }

// Stops early once the shell has exited, since its log will not grow; the final check still finds
// text written just before the exit.
bool ShellProcess::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) {
  const auto found = [&] { return app_log().find(text) != std::string::npos; };
  wait_until([&] { return found() || !running(); }, timeout);
  return found();
}

namespace xdo {

namespace {
// Splits on newlines and drops empty lines, so trailing newlines in a tool's output add nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}
}  // namespace

// Window ids as xdotool prints them, one per line: visible windows whose name matches the regex
// and, with a pid, also owned by that pid.
std::vector<std::string> search(std::string_view name_regex, std::optional<int> pid) {
  std::vector<std::string> argv = {"xdotool", "search", "--onlyvisible"};
  if (pid) {
    argv.push_back("--all");  // both conditions; xdotool otherwise matches either
    argv.push_back("--pid");
    argv.push_back(std::to_string(*pid));
  }
  argv.push_back("--name");
  argv.push_back(std::string(name_regex));
  return lines(run_program(argv).out);
}

// The first id of the first search that finds any; nullopt when none appears within the timeout.
std::optional<std::string> wait_window(std::string_view name_regex, std::optional<int> pid,
                                       std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  wait_until(
      [&] {
        auto ids = search(name_regex, pid);
        if (!ids.empty()) found = ids.front();
        return found.has_value();
      },
      timeout);
  return found;
}

// Parses the KEY=VALUE lines of the --shell output and needs all four of X, Y, WIDTH and HEIGHT,
// else nullopt; other keys are skipped.
std::optional<Geometry> geometry(const std::string& window) {
  const auto result = run_program({"xdotool", "getwindowgeometry", "--shell", window});
  if (result.exit_code != 0) return std::nullopt;
  Geometry g;
  int seen = 0;
  for (const auto& line : lines(result.out)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    // atoi gives 0 for text that is not a number rather than failing.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "X") g.x = value, ++seen;
    if (name == "Y") g.y = value, ++seen;
    if (name == "WIDTH") g.width = value, ++seen;
    if (name == "HEIGHT") g.height = value, ++seen;
  }
  if (seen != 4) return std::nullopt;
  return g;
}

bool move(const std::string& window, int x, int y) {
  return run_program({"xdotool", "windowmove", window, std::to_string(x), std::to_string(y)}).exit_code == 0;
}

// Moves the pointer to (x, y) relative to the window, then clicks `button`, in one xdotool call.
bool click(const std::string& window, int x, int y, int button) {
  return run_program({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                      std::to_string(button)})
             .exit_code == 0;
}

bool focus(const std::string& window) {
  return run_program({"xdotool", "windowfocus", window}).exit_code == 0;
}

// Asks for focus once, then polls until getwindowfocus prints exactly this id and nothing else.
bool focus_and_wait(const std::string& window, std::chrono::milliseconds timeout) {
  if (!focus(window)) return false;
  return wait_until([&] { return lines(run_program({"xdotool", "getwindowfocus"}).out) == std::vector{window}; },
                    timeout);
}

bool key(std::string_view keys) { return run_program({"xdotool", "key", std::string(keys)}).exit_code == 0; }

// Any xdotool subcommand with its arguments; true on exit code 0.
bool run(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv).exit_code == 0;
}

// Reads _NET_WM_ICON as a flat list of 32-bit numbers. Everything before the first space is
// dropped, and with no space the parsed text is empty; parsing stops at the first token that is
// not a number, so an error message gives an empty list.
std::vector<unsigned long> icon(const std::string& window) {
  // "_NET_WM_ICON 256, 256, ...": the property's name, then the numbers.
  const std::string text =
      run_program({"xprop", "-id", window, "-len", "4194304", "-notype", "-f", "_NET_WM_ICON", "32c", " $0+",
                   "_NET_WM_ICON"})
          .out;
  std::istringstream in(text.substr(std::min(text.find(' '), text.size())));
  std::vector<unsigned long> values;
  for (unsigned long value; in >> value;) {
    values.push_back(value);
    in.ignore(1);  // the comma
  }
  return values;
}

// _NET_WM_ICON holds images back to back, each a width, a height and width×height pixels, so each
// step skips 2 + w·h values. E.g. 2,2,p,p,p,p,1,1,p gives (2,2), then the next image starts at 6
// and gives (1,1); the loop needs two values left to read a size.
std::vector<std::pair<int, int>> icon_sizes(const std::string& window) {
  const std::vector<unsigned long> values = icon(window);
  std::vector<std::pair<int, int>> sizes;
  for (std::size_t at = 0; at + 2 <= values.size(); at += 2 + values[at] * values[at + 1]) {
    sizes.emplace_back(static_cast<int>(values[at]), static_cast<int>(values[at + 1]));
  }
  return sizes;
}

}  // namespace xdo
}  // namespace quillon::testing
