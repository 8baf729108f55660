// The frameless window's own controls in the real frame page (strip drags,
// edge zones, buttons), with and without a window manager, and the window,
// app and process modules as a page of the shell sees them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e_util.hpp"

namespace quillon::e2e_layout {
namespace {

using namespace std::chrono_literals;
using testing::ShellProcess;
namespace fs = std::filesystem;
namespace xdo = testing::xdo;

// Renames of windows.json in a folder: every save writes a new file and
// renames it over the old one.
class LayoutWrites {
 public:
  explicit LayoutWrites(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~LayoutWrites() {
    if (fd_ >= 0) close(fd_);
  }
  LayoutWrites(const LayoutWrites&) = delete;
  LayoutWrites& operator=(const LayoutWrites&) = delete;

  // The writes since the watch began.
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == "windows.json") ++writes_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return writes_;
  }

 private:
  int fd_;
  int writes_ = 0;
};

// A window manager on the display while the object lives.
class WindowManager {
 public:
  ::testing::AssertionResult start() {
    if (!wm_.start()) return ::testing::AssertionFailure() << "openbox did not start";
    if (!testing::wait_until([&] { return managing() || !wm_.running(); }) || !managing()) {
      return ::testing::AssertionFailure() << "openbox manages no screen";
    }
    return ::testing::AssertionSuccess();
  }
  ~WindowManager() { wm_.stop(); }

 private:
  static bool managing() {
    return testing::run_program({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
           std::string::npos;
  }
  ShellProcess wm_{shell_options("/usr/bin/openbox", "openbox")};
};

bool has_geometry(const std::string& window, int x, int y, int width, int height) {
  return testing::wait_until(
      [&] {
        const auto g = xdo::geometry(window);
        return g && g->x == x && g->y == y && g->width == width && g->height == height;
      });
}

// The props of window-1 in windows.json, once they hold this geometry.
bool saved_geometry(const ShellProcess& shell, double x, double y, double width, double height) {
  return testing::wait_until(
      [&] {
        const Json w = propses(shell)["window-1"];
        return w["x"] == x && w["y"] == y && w["width"] == width && w["height"] == height;
      });
}

// Processes of any parent that run with this HOME (the shell, and its web
// processes): a relaunched shell is no child of the test.
std::vector<pid_t> processes_with_home(const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    for (std::string var; std::getline(in, var, '\0');) {
      if (var == wanted) found.push_back(std::stoi(name));
    }
  }
  return found;
}

pid_t parent_of(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  return std::sscanf(stat.c_str() + after_name + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// Those of them that run the shell's executable. A child that a shell has
// just forked runs that executable too until it starts its own program (a
// web process): a shell's child is not counted.
std::vector<pid_t> shells_with_home(const fs::path& home, const fs::path& executable) {
  std::vector<pid_t> running;
  for (const pid_t pid : processes_with_home(home)) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == executable) running.push_back(pid);
  }
  std::vector<pid_t> shells;
  for (const pid_t pid : running) {
    if (std::ranges::find(running, parent_of(pid)) == running.end()) shells.push_back(pid);
  }
  return shells;
}

class WindowControls : public ::testing::Test {
 protected:
  void SetUp() override { QUILLON_REQUIRE_DISPLAY(); }

  // Starts with window-1 saved at (x, y) with the size, and waits until it
  // is shown alone, its probe page has reported and the start-up saves of
  // the page's tab and title are written.
  void start(int x, int y, int width, int height) {
    shell.write_app_file("windows.json", testing::frame_layout({"index.html"}, x, y, width, height));
    ASSERT_TRUE(shell.start());
    ASSERT_TRUE(testing::wait_until([&] {
      const auto windows = shell_windows(shell);
      if (windows.size() != 1) return false;
      const auto g = xdo::geometry(windows[0]);
      if (!g || g->x != x || g->y != y) return false;
      window = windows[0];
      return true;
    })) << shell.app_log();
    ASSERT_TRUE(shell.wait_for_log("e2e-window: loaded"));
    ASSERT_TRUE(testing::wait_until([&] {
      const Json w = propses(shell)["window-1"];
      return w["title"] == "probe" && w.value("extra", "").find("probe") != std::string::npos;
    })) << shell.read_app_file("windows.json");
  }

  // Presses button 1 at (x, y) of the window, waits until the shell has
  // started the drag that its log names `what` ("move", "left resize"),
  // then moves the pointer by (dx, dy) in two steps and releases the button.
  ::testing::AssertionResult drag(int x, int y, int dx, int dy, const std::string& what) {
    const std::string started = "started a " + what + " drag";
    const auto before = log_count(shell, started);
    if (!xdo::run({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "mousedown", "1"})) {
      return ::testing::AssertionFailure() << "xdotool could not press";
    }
    const bool began = testing::wait_until([&] { return log_count(shell, started) > before; });
    const bool moved = xdo::run({"mousemove_relative", "--", std::to_string(dx / 2), std::to_string(dy / 2),
                                 "mousemove_relative", "--", std::to_string(dx - dx / 2), std::to_string(dy - dy / 2),
                                 "mouseup", "1"});
    if (!began) return ::testing::AssertionFailure() << "no " << what << " drag started:\n" << shell.app_log();
    if (!moved) return ::testing::AssertionFailure() << "xdotool could not move";
    return ::testing::AssertionSuccess();
  }

  ShellProcess shell{window_shell()};
  std::string window;
};

// Places in the window: the strip is 36 pixels high with its buttons at the
// right end; the probe page's tab starts below it.
constexpr int kStripY = 18;
int close_x(int width) { return width - 20; }
int maximize_x(int width) { return width - 52; }
int minimize_x(int width) { return width - 84; }
constexpr int kProbeX = 170;
constexpr int kExitY = 37 + 60;
constexpr int kCreateExitY = 37 + 160;
constexpr int kRelaunchY = 37 + 260;

TEST_F(WindowControls, AStripDragMovesTheWindowAndSavesItOnce) {
  ASSERT_NO_FATAL_FAILURE(start(300, 200, 1000, 700));
  LayoutWrites writes(shell.app_dir());
  ASSERT_TRUE(drag(500, kStripY, 120, 80, "move"));
  EXPECT_TRUE(has_geometry(window, 420, 280, 1000, 700));
  EXPECT_TRUE(saved_geometry(shell, 420, 280, 1000, 700)) << shell.read_app_file("windows.json");

  // The orderly exit writes whatever save is still pending: none is.
  ASSERT_TRUE(click(window, kProbeX, kExitY));
  EXPECT_EQ(shell.wait_exit(), 3);
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(log_count(shell, "Window `window-1` asked to exit with code 3"), 1u);
}

TEST_F(WindowControls, EdgeZonesResizeTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start(300, 200, 1000, 700));
  struct Case {
    int x, y;  // in the window
    int dx, dy;
    std::string what;
    int left, top, width, height;  // after the drag
  };
  const Case cases[] = {
      {997, 697, -200, -100, "bottom-right resize", 300, 200, 800, 600},
      {1, 300, 100, 0, "left resize", 400, 200, 700, 600},
      {350, 1, 30, 50, "top resize", 400, 250, 700, 550},
      {2, 2, -40, -30, "top-left resize", 360, 220, 740, 580},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(drag(c.x, c.y, c.dx, c.dy, c.what));
    ASSERT_TRUE(has_geometry(window, c.left, c.top, c.width, c.height));
  }
  EXPECT_TRUE(saved_geometry(shell, 360, 220, 740, 580)) << shell.read_app_file("windows.json");
}

TEST_F(WindowControls, ExitWritesThePendingSaveAndFlushesTheLog) {
  ASSERT_NO_FATAL_FAILURE(start(300, 200, 1000, 700));
  // The new window's props wait for the delayed save when the page exits.
  ASSERT_TRUE(click(window, kProbeX, kCreateExitY));
  EXPECT_EQ(shell.wait_exit(), 7);
  EXPECT_EQ(propses(shell).size(), 2u) << shell.read_app_file("windows.json");
  EXPECT_EQ(log_count(shell, "Window `window-1` asked to exit with code 7"), 1u);
}

TEST_F(WindowControls, RelaunchStartsANewShellOnceThisOneHasEnded) {
  ASSERT_NO_FATAL_FAILURE(start(300, 200, 1000, 700));
  const pid_t first = *shell.pid();
  ASSERT_TRUE(click(window, kProbeX, kRelaunchY));
  ASSERT_EQ(shell.wait_exit(), 0);

  std::vector<pid_t> next;
  const bool found = testing::wait_until(
      [&] { return !(next = shells_with_home(shell.home(), fs::canonical(E2E_WINDOW_SHELL))).empty(); });
  // The new shell is no child of this test: it must not outlive it.
  struct Reaper {
    const ShellProcess& shell;
    std::vector<pid_t>& pids;
    ~Reaper() {
      for (const pid_t pid : pids) kill(pid, SIGKILL);
      testing::wait_until([&] { return processes_with_home(shell.home()).empty(); });
    }
  } reaper{shell, next};
  ASSERT_TRUE(found);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NE(next[0], first);
  // Its window and page came back from the saved layout, and it could take
  // the hot keys: the old shell had let them go.
  EXPECT_TRUE(testing::wait_until([&] { return log_count(shell, "e2e-window: loaded") == 2; }));
  EXPECT_TRUE(xdo::wait_window("^probe$", next[0]));
  EXPECT_EQ(log_count(shell, "Failed to register accelerator"), 0u) << shell.app_log();
  EXPECT_EQ(log_count(shell, "Window `window-1` asked to relaunch"), 1u);
}

TEST_F(WindowControls, PagesGetTheAnswersAndArgumentErrorsOfTheModules) {
  ASSERT_NO_FATAL_FAILURE(start(300, 200, 1000, 700));
  const Json answers = Json::parse(last_log_line(shell, "e2e-window: answers "), nullptr, false);
  ASSERT_TRUE(answers.is_object()) << shell.app_log();
  EXPECT_EQ(answers["info"]["ok"],
            (Json{{"name", "quillon"}, {"version", "1.0.55"}, {"identifier", E2E_WINDOW_IDENTIFIER}}));
  EXPECT_EQ(answers["version"]["ok"], "1.0.55");
  EXPECT_EQ(answers["isMaximized"]["ok"], false);
  EXPECT_EQ(answers["scaleFactor"]["ok"], 1);
  EXPECT_EQ(answers["drag"]["error"], "no mouse button is held down on the window");
  EXPECT_EQ(answers["edge"]["error"],
            "invalid args `direction` for command `start_resize_dragging`: unknown variant `up`, expected one of "
            "`top`, `bottom`, `left`, `right`, `top-left`, `top-right`, `bottom-left`, `bottom-right`");
  EXPECT_EQ(answers["other"]["error"], "window `window-9` does not exist");
  EXPECT_EQ(answers["exit"]["error"], "command exit missing required key code");
}

TEST_F(WindowControls, WithAWindowManagerTheStripEdgesAndButtonsDriveTheWindow) {
  WindowManager wm;
  ASSERT_TRUE(wm.start());
  ASSERT_NO_FATAL_FAILURE(start(200, 150, 800, 600));

  ASSERT_TRUE(drag(400, kStripY, 100, 60, "move"));
  ASSERT_TRUE(has_geometry(window, 300, 210, 800, 600));
  EXPECT_TRUE(saved_geometry(shell, 300, 210, 800, 600)) << shell.read_app_file("windows.json");

  // A double click on the strip maximises, the maximise button restores.
  ASSERT_TRUE(xdo::run({"mousemove", "--window", window, "400", std::to_string(kStripY), "click", "--repeat", "2",
                        "--delay", "80", "1"}));
  ASSERT_TRUE(has_geometry(window, 0, 0, 1920, 1080));
  ASSERT_TRUE(click(window, maximize_x(1920), kStripY));
  ASSERT_TRUE(has_geometry(window, 300, 210, 800, 600));
  ASSERT_TRUE(click(window, maximize_x(800), kStripY));
  ASSERT_TRUE(has_geometry(window, 0, 0, 1920, 1080));
  ASSERT_TRUE(click(window, maximize_x(1920), kStripY));
  ASSERT_TRUE(has_geometry(window, 300, 210, 800, 600));

  ASSERT_TRUE(drag(797, 597, 60, 40, "bottom-right resize"));
  ASSERT_TRUE(has_geometry(window, 300, 210, 860, 640));
  EXPECT_TRUE(saved_geometry(shell, 300, 210, 860, 640)) << shell.read_app_file("windows.json");

  ASSERT_TRUE(click(window, minimize_x(860), kStripY));
  EXPECT_TRUE(testing::wait_until([&] {
    return testing::run_program({"xprop", "-id", window, "WM_STATE"}).out.find("Iconic") != std::string::npos;
  }));
  // The close button still closes the last window, which the layout keeps.
  // It is clicked once the window is back with the focus: a click while the
  // window manager is still mapping it lands on the desktop.
  const auto focused = log_count(shell, "WindowEvent::Focused: window-1, true");
  ASSERT_TRUE(xdo::run({"windowactivate", "--sync", window}));
  ASSERT_TRUE(testing::wait_until([&] { return log_count(shell, "WindowEvent::Focused: window-1, true") > focused; }))
      << shell.app_log();
  ASSERT_TRUE(click(window, close_x(860), kStripY));
  EXPECT_EQ(shell.wait_exit(), 0);
  EXPECT_TRUE(saved_geometry(shell, 300, 210, 860, 640));
}

}  // namespace
}  // namespace quillon::e2e_layout
