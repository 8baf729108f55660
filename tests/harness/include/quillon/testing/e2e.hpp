#pragma once
// End-to-end harness: runs a shell executable under the current X display
// with a fresh temporary home, and reads what it leaves behind.
//
//   TEST(Startup, Works) {
//     QUILLON_REQUIRE_DISPLAY();
//     quillon::testing::ShellProcess shell({.executable = SHELL_EXE, .identifier = SHELL_ID});
//     shell.write_app_file("preferences.json", "");   // seed files before start()
//     ASSERT_TRUE(shell.start());
//     ASSERT_TRUE(shell.wait_for_log("splash ready"));
//     EXPECT_EQ(shell.stop(), 0);
//   }
//
// Every wait is bounded by wait_bound(). The temporary home is removed when the object dies,
// unless the test failed (its path is printed) or keep() was called.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quillon/testing/harness.hpp"

// Skips the calling test when no X display is available (DISPLAY unset).
#define QUILLON_REQUIRE_DISPLAY()                                                  \
  do {                                                                             \
    if (!::quillon::testing::has_display()) GTEST_SKIP() << "DISPLAY is not set"; \
  } while (0)

namespace quillon::testing {

bool has_display();

// Every member has an initialiser, so options name only what they set.
struct ShellOptions {
  std::filesystem::path executable{};
  // The build's identifier: the application data directory is
  // $XDG_DATA_HOME/<identifier>.
  std::string identifier{};
  // Extra environment variables (they override inherited ones).
  std::vector<std::pair<std::string, std::string>> env{};
  // Working directory of the process; the temporary home when empty.
  std::filesystem::path working_dir{};
};

class ShellProcess {
 public:
  // Creates the temporary home (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
  // XDG_CACHE_HOME live inside it); does not start the process.
  explicit ShellProcess(ShellOptions options);
  ~ShellProcess();
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_home() const { return home_ / "data"; }
  std::filesystem::path app_dir() const { return data_home() / options_.identifier; }
  std::filesystem::path app_file(std::string_view name) const { return app_dir() / name; }
  // Writes a file of the application data directory (creating it), e.g. to
  // seed preferences.json before start().
  void write_app_file(std::string_view name, std::string_view bytes) const;
  std::string read_app_file(std::string_view name) const;
  std::string app_log() const { return read_app_file("app.log"); }
  // The rest of each app.log line after `marker`, for the lines from byte
  // `from` of the log on, in order.
  std::vector<std::string> log_tails(std::string_view marker, std::size_t from = 0) const;

  // Starts the executable; stdout and stderr go to files in the home.
  bool start();
  bool running();
  std::optional<int> pid() const;
  // The exit code once the process ended within `timeout` (128 + signal
  // number when a signal ended it).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = wait_bound());
  // SIGTERM, then SIGKILL after `grace`; returns the exit code as wait_exit.
  int stop(std::chrono::milliseconds grace = wait_bound());

  std::string stdout_text() const;
  std::string stderr_text() const;

  // True once app.log contains `text` within `timeout`. Gives up early when
  // the process has ended and the text is still missing.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout = wait_bound());
  // Keep the temporary home even when the test passes.
  void keep() { keep_ = true; }

 private:
  ShellOptions options_;
  std::filesystem::path home_;
  int pid_ = -1;
  std::optional<int> exit_code_;
  bool keep_ = false;
};

// windows.json of one saved window of the frame page (frame.html) at (x, y)
// with the size, with a tab of each address, the last one active.
std::string frame_layout(const std::vector<std::string>& tabs, int x = 0, int y = 0, int width = 1200,
                         int height = 800);

// True once the file exists and contains `text` within `timeout`.
bool wait_for_file_text(const std::filesystem::path& path, std::string_view text,
                        std::chrono::milliseconds timeout = wait_bound());

struct ProgramResult {
  int exit_code = -1;
  std::string out;
};
// Runs a program found on PATH with the arguments, without a shell, and
// collects its standard output.
ProgramResult run_program(const std::vector<std::string>& argv);

// xdotool on the current display. Window ids are xdotool's decimal ids.
namespace xdo {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// Visible windows whose name (title) matches the regular expression, and
// that belong to `pid` when given.
std::vector<std::string> search(std::string_view name_regex, std::optional<int> pid = std::nullopt);
// The first such window, waiting for it to appear.
std::optional<std::string> wait_window(std::string_view name_regex, std::optional<int> pid = std::nullopt,
                                       std::chrono::milliseconds timeout = wait_bound());
std::optional<Geometry> geometry(const std::string& window);
// Neither waits for the change: poll geometry() or the shell's files after.
bool move(const std::string& window, int x, int y);
// Moves the pointer to (x, y) of the window and clicks `button` there.
bool click(const std::string& window, int x, int y, int button = 1);
// Gives the window the keyboard focus (works without a window manager).
bool focus(const std::string& window);
// focus(), then waits until the X server has the input focus on the window.
// Without a window manager nothing keeps _NET_ACTIVE_WINDOW: the X input
// focus is where key presses go.
bool focus_and_wait(const std::string& window, std::chrono::milliseconds timeout = wait_bound());
// Sends a key combination ("ctrl+2") to the focused window.
bool key(std::string_view keys);
// Runs xdotool with the arguments, such as a chain of pointer commands
// ("mousemove", "600", "450", "mouseup", "1"); true when it succeeded.
bool run(const std::vector<std::string>& args);
// The icons the window gives the desktop (_NET_WM_ICON, read whole with
// xprop): per icon its width, its height, then one ARGB value per pixel.
std::vector<unsigned long> icon(const std::string& window);
// Their sizes, such as {{256, 256}}; empty when the window has none.
std::vector<std::pair<int, int>> icon_sizes(const std::string& window);

}  // namespace xdo
}  // namespace quillon::testing
