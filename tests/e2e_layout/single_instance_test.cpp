// One shell per data folder: a later start on the same folder hands over to
// the running shell and ends, writing nothing there; an owner that was killed
// leaves nothing in the way; a start on another folder runs beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "e2e_util.hpp"

namespace quillon::e2e_layout {
namespace {

using testing::ShellProcess;
namespace fs = std::filesystem;
namespace xdo = testing::xdo;

// The default window of a first start, alone once the splash has gone.
std::optional<std::string> wait_default_window(const ShellProcess& shell) {
  std::optional<std::string> found;
  testing::wait_until([&] {
    const auto windows = shell_windows(shell);
    const auto g = windows.size() == 1 ? xdo::geometry(windows[0]) : std::nullopt;
    if (g && g->x == 96 && g->y == 54) found = windows[0];
    return found.has_value();
  });
  return found;
}

bool visible(const ShellProcess& shell, const std::string& window) {
  const auto windows = shell_windows(shell);
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

bool wait_focus(const std::string& window) {
  return testing::wait_until([&] { return testing::run_program({"xdotool", "getwindowfocus"}).out == window + "\n"; });
}

// A start of the layout build on the data folder of `owner`, with a home of its own.
testing::ShellOptions on_folder_of(const ShellProcess& owner) {
  testing::ShellOptions options = layout_shell();
  options.env = {{"XDG_DATA_HOME", owner.data_home().string()}};
  return options;
}

// Names of the files of a folder that were opened while the object watched,
// by any process. The shell that owns the folder keeps its own files open
// and opens only the temporary file of a save.
class FolderOpens {
 public:
  explicit FolderOpens(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~FolderOpens() {
    if (fd_ >= 0) close(fd_);
  }
  FolderOpens(const FolderOpens&) = delete;
  FolderOpens& operator=(const FolderOpens&) = delete;

  std::set<std::string> names() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && !std::string_view(event->name).starts_with(".windows.json.partial-")) {
          names_.insert(event->name);
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names_;
  }

 private:
  int fd_;
  std::set<std::string> names_;
};

// Connects to the socket of a shell's data folder, sends `bytes` and returns
// what the shell answered before it closed the connection.
std::string send_to_owner(const ShellProcess& owner, const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = owner.app_file("instance.socket").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buffer[64];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  } else {
    ADD_FAILURE() << "cannot talk to " << path << ": " << std::strerror(errno);
  }
  close(fd);
  return answer;
}

class OneShellPerDataFolder : public ::testing::Test {
 protected:
  void SetUp() override { QUILLON_REQUIRE_DISPLAY(); }

  // Starts the owner on a fresh home and waits until its window and the
  // frame page's tabs are saved, so that it writes nothing more by itself.
  void start_owner() {
    ASSERT_TRUE(owner.start());
    const auto found = wait_default_window(owner);
    ASSERT_TRUE(found);
    window = *found;
    ASSERT_TRUE(testing::wait_until([&] { return !propses(owner)["window-1"].value("extra", "").empty(); }))
        << owner.read_app_file("windows.json");
  }

  ShellProcess owner{layout_shell()};
  std::string window;
};

TEST_F(OneShellPerDataFolder, ALaterStartShowsTheOwnersWindowsAndEndsWritingNothing) {
  ASSERT_NO_FATAL_FAILURE(start_owner());
  ASSERT_TRUE(xdo::run({"windowunmap", "--sync", window}));
  ASSERT_FALSE(visible(owner, window));
  const std::string layout = owner.read_app_file("windows.json");
  FolderOpens opens(owner.app_dir());

  ShellProcess later(on_folder_of(owner));
  ASSERT_TRUE(later.start());
  EXPECT_EQ(later.wait_exit(), 0) << later.stderr_text();
  // Read before this test opens any file there: the later start opened the
  // lock, and no file of the shell.
  EXPECT_EQ(opens.names(), (std::set<std::string>{"instance.lock"}));
  EXPECT_EQ(later.stderr_text(),
            "quillon already runs on " + owner.app_dir().string() + ": its windows were brought to the front.\n");

  EXPECT_TRUE(testing::wait_until([&] { return visible(owner, window); }));
  EXPECT_TRUE(wait_focus(window));
  EXPECT_TRUE(owner.running());
  EXPECT_EQ(log_count(owner, "] Another start on this data folder asked for the windows"), 1u) << owner.app_log();
  EXPECT_EQ(owner.read_app_file("windows.json"), layout);
  EXPECT_FALSE(fs::exists(later.data_home()));
}

TEST_F(OneShellPerDataFolder, AStartDuringTheOwnersSplashEndsAndTheLayoutStillComesUp) {
  ASSERT_TRUE(owner.start());
  ASSERT_TRUE(xdo::wait_window("^quillon$", owner.pid()));
  ShellProcess later(on_folder_of(owner));
  ASSERT_TRUE(later.start());
  EXPECT_EQ(later.wait_exit(), 0) << later.stderr_text();
  const auto shown = wait_default_window(owner);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(wait_focus(*shown));
  EXPECT_TRUE(owner.running());
}

TEST_F(OneShellPerDataFolder, AKilledOwnerLeavesNothingInTheWayOfTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_owner());
  ASSERT_EQ(kill(*owner.pid(), SIGKILL), 0);
  ASSERT_EQ(owner.wait_exit(), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(owner.app_file("instance.socket")));

  // The next start owns the folder and shows the saved window...
  ShellProcess next(on_folder_of(owner));
  ASSERT_TRUE(next.start());
  ASSERT_TRUE(wait_default_window(next));
  EXPECT_TRUE(next.running());
  // ...and answers the start after it on the socket it made anew.
  ShellProcess third(on_folder_of(owner));
  ASSERT_TRUE(third.start());
  EXPECT_EQ(third.wait_exit(), 0) << third.stderr_text();
  EXPECT_TRUE(next.running());
}

TEST_F(OneShellPerDataFolder, AStartOnAnotherDataFolderRunsBeside) {
  ASSERT_NO_FATAL_FAILURE(start_owner());
  ShellProcess other{layout_shell()};
  ASSERT_TRUE(other.start());
  ASSERT_TRUE(wait_default_window(other));
  EXPECT_TRUE(other.running());
  EXPECT_TRUE(owner.running());
  EXPECT_TRUE(visible(owner, window));
}

TEST_F(OneShellPerDataFolder, WhatIsNotTheRequestOfAStartIsRefusedUnanswered) {
  ASSERT_NO_FATAL_FAILURE(start_owner());
  ASSERT_TRUE(xdo::run({"windowunmap", "--sync", window}));
  const std::string layout = owner.read_app_file("windows.json");

  const std::string refused[] = {"exit\n", "show", "SHOW\n", std::string("\0show\n", 6), std::string(4096, 'x')};
  for (const std::string& bytes : refused) {
    SCOPED_TRACE(bytes.substr(0, 8));
    EXPECT_EQ(send_to_owner(owner, bytes), "");
  }
  EXPECT_TRUE(testing::wait_until([&] { return log_count(owner, "Refused a connection") == 5; })) << owner.app_log();
  EXPECT_TRUE(owner.running());
  EXPECT_FALSE(visible(owner, window));
  EXPECT_EQ(owner.read_app_file("windows.json"), layout);

  // The request itself, from any program of the user, only shows the windows.
  EXPECT_EQ(send_to_owner(owner, "show\n"), "shown\n");
  EXPECT_TRUE(testing::wait_until([&] { return visible(owner, window); }));
  EXPECT_TRUE(owner.running());
}

}  // namespace
}  // namespace quillon::e2e_layout
