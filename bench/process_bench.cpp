// Whole-process figures of the shell beside the bare WebKitGTK reference
// program, measured in the same run and alternating between the two:
//   - start-up: process start to the splash window mapped, against the
//     reference's one window mapped; and to the first layout window mapped
//     with its page loaded (less the splash page's one-second pause), against
//     the reference's page from a custom scheme load-finished;
//   - memory: summed PSS of the process and all its descendants (the web
//     processes) with one window open and idle, both read at one moment,
//     and the number of those processes;
//   - command round trip: a preferences get_item call, from the layout
//     window's page and from a frame inside it, against bare script-message
//     round trips answered with one constant script or through the message's
//     reply, all timed by the eval timer; and the native time of a call from
//     the page (message received to answer handed to WebKit) against the
//     constant-script channel's;
//   - a window dragged with 600 moves in 10 s (xdotool): writes of
//     windows.json during and after the drag.
// Needs an X display. Prints one JSON object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillon/platform/paths.hpp"
#include "quillon/platform/process.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/support/json.hpp"

// Last: Xlib defines macros (Bool, Status, None) that our headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace quillon;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kAnswerMark = QUILLON_BENCH_ANSWER_MARK;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "process bench: %s\n", what.c_str());
  std::exit(1);
}

void progress(const std::string& what) {
  std::fprintf(stderr, "process bench: %s\n", what.c_str());
}

// Process groups of the programs running now, stopped when the run is interrupted.
std::set<pid_t> running_groups;

void stop_running_groups(int signal_number) {
  for (const pid_t group : running_groups) kill(-group, SIGKILL);
  _exit(128 + signal_number);
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Options {
  std::string shell = QUILLON_BENCH_SHELL, reference = QUILLON_BENCH_REFERENCE, eval_timer = QUILLON_BENCH_EVAL_TIMER,
              identifier = QUILLON_BENCH_IDENTIFIER;
  int repeats = 5;
  int calls = 10000;
  int round_trip_repeats = 3;
  // Only the start-up and memory figures (to compare builds of the shell, given by --shell).
  bool startup_only = false;
};

// ---- processes

// A program with its own process group and fresh data, cache and
// configuration folders, so every start is a first start.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    auto home = platform::files::TempDir::create(platform::temp_dir(), "quillon-bench-run-");
    if (!home) die(home.error());
    home_ = std::move(home).value();
    std::map<std::string, std::string> vars = env;
    for (const char* dir : {"data", "cache", "config"}) fs::create_directories(home_->path() / dir);
    vars.emplace("XDG_DATA_HOME", (home_->path() / "data").string());
    vars.emplace("XDG_CACHE_HOME", (home_->path() / "cache").string());
    vars.emplace("XDG_CONFIG_HOME", (home_->path() / "config").string());
    vars.emplace("NO_AT_BRIDGE", "1");
    for (const auto& [name, value] : vars) setenv_.push_back(name + "=" + value);
    argv_ = argv;
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { stop(); }

  fs::path data_dir() const { return home_->path() / "data"; }

  // Returns the time just before the process was created.
  Clock::time_point start() {
    std::vector<char*> args, env;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (auto& e : setenv_) env.push_back(e.data());
    env.push_back(nullptr);
    const auto started = Clock::now();
    pid_ = fork();
    if (pid_ < 0) die("fork failed");
    if (pid_ == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    running_groups.insert(pid_);
    return started;
  }

  pid_t pid() const { return pid_; }

  // The process and every descendant, found through /proc.
  std::vector<pid_t> tree() const {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> out{pid_};
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto [from, to] = children.equal_range(out[i]);
      for (auto it = from; it != to; ++it) out.push_back(it->second);
    }
    return out;
  }

  // Summed proportional set size of the tree, in MiB.
  double pss_mib() const {
    double kib = 0;
    for (const pid_t pid : tree()) {
      std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
      std::string key;
      double value = 0;
      std::string unit;
      while (rollup >> key) {
        if (key == "Pss:") {
          rollup >> value >> unit;
          kib += value;
          break;
        }
        rollup.ignore(1 << 20, '\n');
      }
    }
    return kib / 1024;
  }

  void stop() {
    if (pid_ <= 0) return;
    const auto all = tree();
    kill(-pid_, SIGTERM);
    for (const pid_t p : all) kill(p, SIGTERM);
    const auto deadline = Clock::now() + 3s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    kill(-pid_, SIGKILL);
    for (const pid_t p : all) kill(p, SIGKILL);
    waitpid(pid_, &status, 0);
    running_groups.erase(pid_);
    pid_ = -1;
  }

 private:
  std::optional<platform::files::TempDir> home_;
  std::vector<std::string> argv_;
  std::vector<std::string> setenv_;
  pid_t pid_ = -1;
};

// ---- X11: when top-level windows are mapped

class MapWatcher {
 public:
  MapWatcher() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) die("no X display (set DISPLAY)");
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, True);
  }
  ~MapWatcher() { XCloseDisplay(display_); }

  struct Mapped {
    Window window;
    Clock::time_point at;
  };

  // The next top-level window of `pid` (or of a process without the
  // property) mapped that is not in `seen`.
  std::optional<Mapped> next(pid_t pid, const std::set<Window>& seen, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        const auto at = Clock::now();
        if (event.type != MapNotify || event.xmap.override_redirect) continue;
        const Window w = event.xmap.window;
        if (seen.contains(w)) continue;
        const auto owner = window_pid(w);
        if (owner && *owner != pid) continue;
        return Mapped{w, at};
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 10);
    }
    return std::nullopt;
  }

  // Forgets what happened so far.
  void drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

 private:
  std::optional<pid_t> window_pid(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr) {
      return std::nullopt;
    }
    const auto pid = count == 1 && format == 32 ? std::optional<pid_t>(*reinterpret_cast<unsigned long*>(data))
                                                : std::nullopt;
    XFree(data);
    return pid;
  }

  Display* display_;
  Atom pid_atom_;
};

// ---- figures

struct Pair {
  std::vector<double> shell, reference;
};

quillon::json::Value figure(const Pair& p) {
  return {{"value", median(p.shell)}, {"reference", median(p.reference)}, {"samples", p.shell},
          {"reference_samples", p.reference}};
}

std::vector<std::string> shell_argv(const Options& o) { return {o.shell}; }

// Waits for a file that a program writes once (beside it, then renamed).
void wait_for_file(const fs::path& file, Clock::duration limit, const std::string& what) {
  const auto deadline = Clock::now() + limit;
  while (!fs::exists(file)) {
    if (Clock::now() > deadline) die(what + " did not happen in time");
    std::this_thread::sleep_for(20ms);
  }
}

// Start-up, the reference first, then the shell; then the idle memory of the
// two read at one moment, since PSS shares out the pages that other programs
// of a busy machine also map.
void startup_and_memory(const Options& o, MapWatcher& x, json::Value& out) {
  Pair splash, layout, pss, processes;
  for (int r = 0; r < o.repeats; ++r) {
    progress("start-up and memory " + std::to_string(r + 1) + "/" + std::to_string(o.repeats));
    auto log_dir = platform::files::TempDir::create(platform::temp_dir(), "quillon-bench-load-");
    if (!log_dir) die(log_dir.error());
    const fs::path loaded = log_dir->path() / "loaded";
    Program reference({o.reference, "window"}, {{"QUILLON_BENCH_LOADED_LOG", loaded.string()}});
    x.drain();
    auto t0 = reference.start();
    const auto shown = x.next(reference.pid(), {}, 60s);
    if (!shown) die("the reference window was not shown");
    splash.reference.push_back(ms_between(t0, shown->at));
    wait_for_file(loaded, 60s, "the reference page's load");
    long long at_ns = 0;
    std::ifstream(loaded) >> at_ns;
    const auto since_t0 = std::chrono::nanoseconds(at_ns) - t0.time_since_epoch();
    layout.reference.push_back(std::chrono::duration<double, std::milli>(since_t0).count());

    Program shell(shell_argv(o), {});
    x.drain();
    t0 = shell.start();
    const auto first = x.next(shell.pid(), {}, 60s);
    if (!first) die("the splash window was not shown");
    const auto second = x.next(shell.pid(), {first->window}, 60s);
    if (!second) die("no layout window was shown");
    splash.shell.push_back(ms_between(t0, first->at));
    layout.shell.push_back(ms_between(t0, second->at) - 1000.0);
    std::this_thread::sleep_for(4s);
    pss.shell.push_back(shell.pss_mib());
    pss.reference.push_back(reference.pss_mib());
    processes.shell.push_back(static_cast<double>(shell.tree().size()));
    processes.reference.push_back(static_cast<double>(reference.tree().size()));
  }
  out["startup_splash_ms"] = figure(splash);
  out["startup_layout_ms"] = figure(layout);
  out["pss_mib"] = figure(pss);
  out["processes"] = figure(processes);
}

// What the eval timer wrote, once all answers arrived: from each answer to the
// next (ms), and from each call's message to its answer (µs).
struct Answers {
  std::vector<double> intervals;
  std::vector<double> native_us;
};

Answers read_answers(const fs::path& log, Clock::duration limit) {
  wait_for_file(log, limit, "the round trips");
  std::ifstream in(log);
  Answers out;
  long long previous = 0;
  for (long long t = 0, received = 0; in >> t >> received; previous = t) {
    if (previous != 0) out.intervals.push_back(static_cast<double>(t - previous) / 1e6);
    if (received != 0) out.native_us.push_back(static_cast<double>(t - received) / 1e3);
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The programs of a round-trip run: the two bare channels of the reference,
// and the shell's command from its page and from a frame of that page.
enum class RoundTrip { ConstantScript, Reply, ShellPage, ShellFrame };

Answers round_trip_answers(const Options& o, RoundTrip kind) {
  const std::string answers = std::to_string(o.calls + 1);
  auto log_dir = platform::files::TempDir::create(platform::temp_dir(), "quillon-bench-rt-");
  if (!log_dir) die(log_dir.error());
  const fs::path log = log_dir->path() / "answers";
  const std::map<std::string, std::string> env{{"LD_PRELOAD", o.eval_timer},
                                               {"QUILLON_BENCH_EVAL_MARK", kAnswerMark},
                                               {"QUILLON_BENCH_EVAL_COUNT", answers},
                                               {"QUILLON_BENCH_EVAL_LOG", log.string()}};
  const bool is_shell = kind == RoundTrip::ShellPage || kind == RoundTrip::ShellFrame;
  std::vector<std::string> argv = shell_argv(o);
  if (!is_shell) argv = {o.reference, kind == RoundTrip::Reply ? "reply" : "roundtrip", answers};
  Program program(argv, env);
  if (is_shell) {
    // The benchmark page reads its task from the preferences.
    const json::Value prefs = {{"version", 1},
                               {"user_data",
                                {{"bench.mode", kind == RoundTrip::ShellPage ? "roundtrip" : "frame"},
                                 {"bench.count", answers},
                                 {"bench.delay_ms", "3000"},
                                 {"bench.key", kAnswerMark}}}};
    const fs::path dir = program.data_dir() / o.identifier;
    fs::create_directories(dir);
    std::ofstream(dir / "preferences.json") << prefs.dump();
  }
  program.start();
  return read_answers(log, 300s);
}

void round_trip(const Options& o, json::Value& out) {
  std::map<RoundTrip, std::vector<double>> medians, p99s, native;
  const auto kinds = {RoundTrip::ConstantScript, RoundTrip::Reply, RoundTrip::ShellPage, RoundTrip::ShellFrame};
  for (int r = 0; r < o.round_trip_repeats; ++r) {
    progress("round trip " + std::to_string(r + 1) + "/" + std::to_string(o.round_trip_repeats));
    for (const RoundTrip kind : kinds) {
      const auto answers = round_trip_answers(o, kind);
      medians[kind].push_back(percentile(answers.intervals, 0.5));
      p99s[kind].push_back(percentile(answers.intervals, 0.99));
      native[kind].push_back(percentile(answers.native_us, 0.5));
    }
  }
  out["native_per_call_us"] = figure({native[RoundTrip::ShellPage], native[RoundTrip::ConstantScript]});
  out["roundtrip_median_ms"] = figure({medians[RoundTrip::ShellPage], medians[RoundTrip::ConstantScript]});
  out["roundtrip_p99_ms"] = figure({p99s[RoundTrip::ShellPage], p99s[RoundTrip::ConstantScript]});
  out["roundtrip_reply_median_ms"] = figure({medians[RoundTrip::ShellPage], medians[RoundTrip::Reply]});
  out["roundtrip_reply_p99_ms"] = figure({p99s[RoundTrip::ShellPage], p99s[RoundTrip::Reply]});
  out["roundtrip_frame_median_ms"] = figure({medians[RoundTrip::ShellFrame], medians[RoundTrip::ConstantScript]});
  out["roundtrip_frame_p99_ms"] = figure({p99s[RoundTrip::ShellFrame], p99s[RoundTrip::ConstantScript]});
}

// Counts the writes of windows.json (a rename onto it or a write closing it).
class WriteCounter {
 public:
  explicit WriteCounter(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      die("cannot watch " + dir.string());
    }
  }
  ~WriteCounter() { close(fd_); }
  int take() {
    int writes = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return writes;
      for (ssize_t i = 0; i < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
        if (event->len > 0 && std::strcmp(event->name, "windows.json") == 0) ++writes;
        i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// Where the saved layout has its (only) window: shows that the moves arrived.
json::Value saved_position(const fs::path& file) {
  std::ifstream in(file);
  const auto layouts = json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
  if (!layouts) return nullptr;
  for (const auto& layout : layouts->value("layouts", json::Value::object())) {
    for (const auto& props : layout.value("propses", json::Value::object())) {
      return {props.value("x", 0.0), props.value("y", 0.0)};
    }
  }
  return nullptr;
}

void drag(const Options& o, MapWatcher& x, json::Value& out) {
  constexpr int kMoves = 600;
  constexpr auto kDuration = 10s;
  progress("window drag");
  Program shell(shell_argv(o), {});
  x.drain();
  shell.start();
  const auto splash = x.next(shell.pid(), {}, 60s);
  if (!splash) die("the splash window was not shown");
  const auto window = x.next(shell.pid(), {splash->window}, 60s);
  if (!window) die("no layout window was shown");
  std::this_thread::sleep_for(3s);  // start-up's own saves are done

  const fs::path dir = shell.data_dir() / o.identifier;
  WriteCounter counter(dir);
  const std::string id = std::to_string(window->window);
  const auto begin = Clock::now();
  int during = 0;
  int last_x = 0, last_y = 0;
  for (int i = 0; i < kMoves; ++i) {
    std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(kDuration * i) / kMoves);
    last_x = 200 + (i % 200) * 2;
    last_y = 150 + (i % 100);
    (void)platform::run_status({"xdotool", {"windowmove", id, std::to_string(last_x), std::to_string(last_y)}, true});
    during += counter.take();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::this_thread::sleep_for(3s);
  const int after = counter.take();

  out["drag"] = {{"moves", kMoves},
                 {"seconds", seconds},
                 {"writes_during", during},
                 {"writes_after", after},
                 {"last_move", {last_x, last_y}},
                 {"saved_position", saved_position(dir / "windows.json")}};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string usage = "usage: [--repeats N] [--round-trip-repeats N] [--calls N] [--shell PATH] [--only startup]";
  if (argc % 2 == 0) die(usage);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--repeats") o.repeats = std::stoi(value);
    else if (key == "--round-trip-repeats") o.round_trip_repeats = std::stoi(value);
    else if (key == "--calls") o.calls = std::stoi(value);
    else if (key == "--shell") o.shell = value;
    else if (key == "--only" && value == "startup") o.startup_only = true;
    else die(usage);
  }
  std::signal(SIGINT, stop_running_groups);
  std::signal(SIGTERM, stop_running_groups);
  MapWatcher x;
  json::Value out = json::Value::object();
  startup_and_memory(o, x, out);
  if (!o.startup_only) {
    round_trip(o, out);
    drag(o, x, out);
  }
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}
