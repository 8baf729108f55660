// Start-up of the real executable under X with its own test pages (pages/):
// the splash page runs the scenario named by the "scenario" preference and
// reports through the log plugin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "quillon/testing/e2e.hpp"

namespace {

namespace fs = std::filesystem;
using quillon::testing::ShellProcess;
namespace xdo = quillon::testing::xdo;

ShellProcess make_shell() { return ShellProcess({.executable = E2E_SHELL, .identifier = E2E_IDENTIFIER, .env = {}, .working_dir = {}}); }

void seed_scenario(const ShellProcess& shell, const std::string& scenario) {
  shell.write_app_file("preferences.json", R"({"version":1,"user_data":{"scenario":")" + scenario + R"("}})");
}

// Without a terminal (stderr goes to a file here) a start-up failure also
// shows in a box, titled with the name of the file concerned; the shell waits
// for the user to close it and then ends with its failure code.
std::optional<int> exit_after_failure_box(ShellProcess& shell, const std::string& file) {
  const auto title = "^quillon cannot start: " + std::regex_replace(file, std::regex(R"(\.)"), R"(\.)") + "$";
  const auto box = xdo::wait_window(title, shell.pid());
  if (!box) {
    ADD_FAILURE() << "no box naming " << file << "; stderr: " << shell.stderr_text();
    return shell.wait_exit(std::chrono::milliseconds(0));
  }
  EXPECT_TRUE(shell.running());
  EXPECT_TRUE(xdo::focus_and_wait(*box));
  EXPECT_TRUE(xdo::key("Escape"));
  return shell.wait_exit();
}

// The JSON that the page logged after `prefix` on one line.
nlohmann::json reported(const std::string& log, const std::string& prefix) {
  const auto at = log.find(prefix);
  if (at == std::string::npos) return nullptr;
  const auto start = at + prefix.size();
  return nlohmann::json::parse(log.substr(start, log.find('\n', start) - start), nullptr, false);
}

TEST(ShellStartup, FirstStartCreatesTheDataDirectoryAndShowsTheSplash) {
  QUILLON_REQUIRE_DISPLAY();
  ShellProcess shell = make_shell();
  ASSERT_FALSE(fs::exists(shell.app_dir()));
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_for_log("e2e: idle")) << shell.stderr_text();

  const std::string log = shell.app_log();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]<INFO>\[quillon::plugins::log:\d+\] e2e: idle$)",
                                                std::regex::multiline)))
      << log;
  // Both files are created empty and read as their defaults; neither is rewritten.
  EXPECT_TRUE(fs::exists(shell.app_file("preferences.json")));
  EXPECT_EQ(fs::file_size(shell.app_file("preferences.json")), 0u);
  EXPECT_TRUE(fs::exists(shell.app_file("windows.json")));

  // The splash: 320 x 200, centred on the (only) monitor.
  const auto window = quillon::testing::xdo::wait_window("^quillon$", shell.pid());
  ASSERT_TRUE(window);
  const auto screen = quillon::testing::run_program({"xdotool", "getdisplaygeometry"});
  int screen_width = 0, screen_height = 0;
  ASSERT_EQ(std::sscanf(screen.out.c_str(), "%d %d", &screen_width, &screen_height), 2);
  const auto geometry = quillon::testing::xdo::geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 320);
  EXPECT_EQ(geometry->height, 200);
  EXPECT_EQ(geometry->x, screen_width / 2 - 160);
  EXPECT_EQ(geometry->y, screen_height / 2 - 100);
  // The class of the desktop entry's StartupWMClass, whatever the executable is called.
  EXPECT_EQ(quillon::testing::run_program({"xprop", "-id", *window, "WM_CLASS"}).out,
            "WM_CLASS(STRING) = \"quillon\", \"quillon\"\n");
}

TEST(ShellStartup, CorruptPreferencesStopStartupAndKeepTheirBytes) {
  QUILLON_REQUIRE_DISPLAY();
  ShellProcess shell = make_shell();
  const std::string corrupt = R"({"version":1,"user_data":{"a":)";
  shell.write_app_file("preferences.json", corrupt);
  ASSERT_TRUE(shell.start());
  EXPECT_EQ(exit_after_failure_box(shell, "preferences.json"), 1);

  const std::string text = "Failed to parse preferences file: path: " + shell.app_file("preferences.json").string();
  EXPECT_NE(shell.stderr_text().find(text), std::string::npos) << shell.stderr_text();
  EXPECT_NE(shell.app_log().find("<ERROR>[quillon:"), std::string::npos) << shell.app_log();
  EXPECT_NE(shell.app_log().find(text), std::string::npos);
  EXPECT_EQ(shell.read_app_file("preferences.json"), corrupt);
  // Nothing after the preferences step ran.
  EXPECT_FALSE(fs::exists(shell.app_file("windows.json")));
}

TEST(ShellStartup, OtherStartupFailuresStopInOrder) {
  QUILLON_REQUIRE_DISPLAY();
  {
    SCOPED_TRACE("corrupt windows.json");
    ShellProcess shell = make_shell();
    shell.write_app_file("windows.json", "[");
    ASSERT_TRUE(shell.start());
    EXPECT_EQ(exit_after_failure_box(shell, "windows.json"), 1);
    EXPECT_EQ(shell.read_app_file("windows.json"), "[");
    // The same text on stderr and as the error line of the log.
    std::string message = shell.stderr_text();
    ASSERT_FALSE(message.empty());
    message.pop_back();
    EXPECT_NE(shell.app_log().find("<ERROR>[quillon:"), std::string::npos) << shell.app_log();
    EXPECT_NE(shell.app_log().find("] " + message + "\n"), std::string::npos) << shell.app_log();
  }
  {
    SCOPED_TRACE("the data directory is a file");
    ShellProcess shell = make_shell();
    quillon::testing::write_file(shell.app_dir(), "not a directory");
    ASSERT_TRUE(shell.start());
    EXPECT_EQ(exit_after_failure_box(shell, "instance.lock"), 1);
    EXPECT_EQ(shell.stderr_text(),
              "Failed to open the data folder " + shell.app_dir().string() + ": Not a directory (os error 20)\n");
    EXPECT_EQ(quillon::testing::read_file(shell.app_dir()), "not a directory");
  }
  {
    SCOPED_TRACE("the data folder cannot be locked");
    ShellProcess shell = make_shell();
    fs::create_directories(shell.app_file("instance.lock"));
    ASSERT_TRUE(shell.start());
    EXPECT_EQ(exit_after_failure_box(shell, "instance.lock"), 1);
    EXPECT_EQ(shell.stderr_text(),
              "Failed to lock the data folder " + shell.app_dir().string() + ": Is a directory (os error 21)\n");
    // Never a second owner: nothing of the shell was made.
    EXPECT_FALSE(fs::exists(shell.app_file("app.log")));
    EXPECT_FALSE(fs::exists(shell.app_file("windows.json")));
  }
}

TEST(ShellStartup, AStopOnATerminalShowsNoBox) {
  QUILLON_REQUIRE_DISPLAY();
  // `script` gives the shell a terminal as its standard streams and copies
  // what appears there to its own standard output.
  const fs::path wrapper = fs::path(::testing::TempDir()) / ("on_terminal_" + std::to_string(::getpid()));
  quillon::testing::write_file(wrapper, std::string("#!/bin/sh\nexec script -qec '") + E2E_SHELL + "' /dev/null\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  ShellProcess shell({.executable = wrapper, .identifier = E2E_IDENTIFIER, .env = {}, .working_dir = {}});
  shell.write_app_file("windows.json", "[");
  ASSERT_TRUE(shell.start());
  EXPECT_EQ(shell.wait_exit(), 1);
  EXPECT_NE(shell.stdout_text().find("FailedToDeserialize"), std::string::npos) << shell.stdout_text();
  fs::remove(wrapper);
}

TEST(ShellStartup, AFileOfTheShellThatIsNoRegularFileStopsStartupUntouched) {
  QUILLON_REQUIRE_DISPLAY();
  struct Case {
    std::string name;
    bool fifo;  // or a directory
    std::string text;  // on stderr and in app.log
  };
  const Case cases[] = {
      {"preferences.json", true, "preferences.json is not a regular file (a FIFO)"},
      {"windows.json", true, "windows.json is not a regular file (a FIFO)"},
      {"preferences.json", false, "Is a directory"},
      {"windows.json", false, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.fifo ? " FIFO" : " directory"));
    ShellProcess shell = make_shell();
    fs::create_directories(shell.app_dir());
    const fs::path path = shell.app_file(c.name);
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_directory(path);
    }
    ASSERT_TRUE(shell.start());
    EXPECT_EQ(exit_after_failure_box(shell, c.name), 1) << shell.app_log();  // never a hang
    EXPECT_NE(shell.stderr_text().find(c.text), std::string::npos) << shell.stderr_text();
    EXPECT_NE(shell.app_log().find("<ERROR>[quillon:"), std::string::npos) << shell.app_log();
    EXPECT_NE(shell.app_log().find(c.text), std::string::npos) << shell.app_log();
    EXPECT_EQ(fs::status(path).type(), c.fifo ? fs::file_type::fifo : fs::file_type::directory);
  }
}

// Among the 240,000 callback ids of so many calls in flight, random ids alone
// meet a few times, and such a meeting could lose a call.
TEST(ShellStartup, EveryCallOfALargeBurstGetsItsOwnAnswer) {
  QUILLON_REQUIRE_DISPLAY();
  ShellProcess shell = make_shell();
  seed_scenario(shell, "burst");
  ASSERT_TRUE(shell.start());
  // The page reports once every call has settled: the heaviest work of the
  // suite, so its wait is a few bounds long.
  ASSERT_TRUE(shell.wait_for_log("e2e: burst ", 4 * quillon::testing::wait_bound())) << shell.stderr_text();
  EXPECT_EQ(reported(shell.app_log(), "e2e: burst "), (nlohmann::json{{"settled", 120000}, {"own", 120000}}));
}

TEST(ShellStartup, PageCommandsReachTheirPluginsAndAnswer) {
  QUILLON_REQUIRE_DISPLAY();
  ShellProcess shell = make_shell();
  seed_scenario(shell, "commands");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_for_log("e2e: commands ")) << shell.stderr_text();

  const std::string log = shell.app_log();
  const auto r = reported(log, "e2e: commands ");
  ASSERT_TRUE(r.is_object()) << log;
  EXPECT_EQ(r["post"], (nlohmann::json{{"writable", false}, {"configurable", false}, {"type", "function"}}));
  EXPECT_EQ(r["set"], nullptr);
  EXPECT_EQ(r["get"], "1");
  EXPECT_EQ(r["absent"], nullptr);
  EXPECT_EQ(r["remove"], nullptr);
  EXPECT_EQ(r["missingKey"], "command get_item missing required key key");
  EXPECT_EQ(r["unknown"], "command get_items not found");
  EXPECT_EQ(r["level6"], "invalid args `level` for command `log`: invalid value: 6, expected one of: 1, 2, 3, 4, 5");
  EXPECT_TRUE(r["levelText"].is_string() && r["levelText"].get<std::string>().starts_with(
                                                  "invalid args `level` for command `log`: invalid type: string \"3\""))
      << r["levelText"];
  EXPECT_EQ(r["logged"], nullptr);

  EXPECT_TRUE(std::regex_search(log, std::regex(R"(<ERROR>\[quillon::plugins::log:\d+\] splash.js:30 - from the page\n)")))
      << log;
  EXPECT_EQ(log.find("a trace record"), std::string::npos);
  EXPECT_EQ(log.find("never"), std::string::npos);
  // Set, then remove: two changes after the seeded version 1.
  EXPECT_EQ(shell.read_app_file("preferences.json"), R"({"version":3,"user_data":{"a":"1"}})");
}

TEST(ShellStartup, APageInsideAFrameGetsItsAnswers) {
  QUILLON_REQUIRE_DISPLAY();
  ShellProcess shell = make_shell();
  seed_scenario(shell, "frame");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_for_log("e2e: frame ")) << shell.stderr_text();

  const auto r = reported(shell.app_log(), "e2e: frame ");
  ASSERT_TRUE(r.is_object()) << shell.app_log();
  // Two forwarding properties while the call is out, none once answered.
  EXPECT_EQ(r["ok"], (nlohmann::json{{"parked", 2}, {"left", 0}, {"outcome", "resolved: \"frame\""}}));
  EXPECT_EQ(r["failed"],
            (nlohmann::json{{"parked", 2}, {"left", 0}, {"outcome", "command get_item missing required key key"}}));
}

// A sandbox gives an app page in a frame an opaque origin though its address
// is the app's: it gets none of the bridge, while its unsandboxed sibling
// still has its calls answered.
TEST(ShellStartup, ASandboxedAppFrameGetsNoBridge) {
  QUILLON_REQUIRE_DISPLAY();
  ShellProcess shell = make_shell();
  seed_scenario(shell, "sandboxed");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_for_log("e2e: frame ")) << shell.stderr_text();
  ASSERT_TRUE(shell.wait_for_log("e2e: sandboxed report ")) << shell.app_log();

  const auto r = reported(shell.app_log(), "e2e: frame ");
  ASSERT_TRUE(r.is_object()) << shell.app_log();
  EXPECT_EQ(r["ok"], (nlohmann::json{{"parked", 2}, {"left", 0}, {"outcome", "resolved: \"sandboxed\""}}));
  EXPECT_EQ(shell.log_tails("e2e: sandboxed report "),
            std::vector<std::string>{R"({"at":"app://localhost/probe.html","shell":"undefined","ipc":"undefined",)"
                                     R"("post":"undefined"})"});
  // What it tried to send never arrived: it tried before it told the top
  // page, whose report of that has been logged.
  EXPECT_EQ(shell.app_log().find("e2e: forged"), std::string::npos) << shell.app_log();
}

// foreign/server.py: pages of another origin, on a port of its own.
class ForeignServer {
 public:
  std::string origin() const { return "http://127.0.0.1:" + server_.first_line(); }

 private:
  quillon::testing::PeerProcess server_{{"python3", E2E_FOREIGN_SERVER}};
};

// A page of another origin in a frame of an app page frames app pages and
// starts downloads; an app page of another host is framed as well.
TEST(ShellStartup, PagesUnderAnotherOriginGetNoBridgeAndNoDownloads) {
  QUILLON_REQUIRE_DISPLAY();
  ForeignServer server;
  ShellProcess shell = make_shell();
  shell.write_app_file("preferences.json", R"({"version":1,"user_data":{"scenario":"foreign","foreign":")" +
                                               server.origin() + R"(/evil.html"}})");
  const fs::path downloads = shell.home() / "Downloads";
  quillon::testing::write_file(shell.home() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  quillon::testing::write_file(downloads / "x.txt", "kept");
  ASSERT_TRUE(shell.start());

  // The app's own download takes a free name beside the file already there.
  EXPECT_TRUE(quillon::testing::wait_for_file_text(downloads / "x (1).txt", "from the app")) << shell.app_log();
  ASSERT_TRUE(quillon::testing::wait_until([&] {
    return shell.log_tails("Refused a download of ").size() == 3 && shell.log_tails("e2e: foreign report ").size() == 2;
  })) << shell.app_log();

  // In the order they arrive: each from a frame of its own.
  std::set<std::string> refused;
  for (const auto& line : shell.log_tails("Refused a download of ")) {
    refused.insert(line.starts_with("`blob:" + server.origin() + "/") ? "blob" : line);
  }
  EXPECT_EQ(refused, (std::set<std::string>{"blob", "`data:text/plain,from%20another%20origin`: not of the app origin",
                                            "`" + server.origin() + "/attachment/x.txt`: not of the app origin"}));
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(downloads)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"x.txt", "x (1).txt"}));
  EXPECT_EQ(quillon::testing::read_file(downloads / "x.txt"), "kept");

  // Neither framed app page has any of the bridge; nothing they sent arrived,
  // and the framed splash page did not run again.
  std::set<std::string> reports;
  for (const auto& report : shell.log_tails("e2e: foreign report ")) reports.insert(report);
  const std::string bare = R"(","shell":"undefined","ipc":"undefined","post":"undefined"})";
  EXPECT_EQ(reports, (std::set<std::string>{R"({"at":"app://localhost/probe.html)" + bare,
                                            R"({"at":"app://other.example/probe.html)" + bare}));
  const std::string log = shell.app_log();
  EXPECT_EQ(log.find("e2e: forged"), std::string::npos) << log;
  EXPECT_EQ(shell.log_tails("e2e: foreign start").size(), 1u) << log;
  EXPECT_TRUE(shell.running());
}

TEST(ShellStartup, AnOverLargeLogIsMovedAsideBeforeTheFirstLine) {
  QUILLON_REQUIRE_DISPLAY();
  ShellProcess shell = make_shell();
  const std::string previous(1048577, 'x');
  shell.write_app_file("app.log", previous);
  shell.write_app_file("app.log.old", "an older run\n");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_for_log("e2e: idle")) << shell.stderr_text();

  EXPECT_EQ(shell.read_app_file("app.log.old"), previous);
  const std::string log = shell.app_log();
  EXPECT_TRUE(log.starts_with("[")) << log.substr(0, 80);
  EXPECT_EQ(log.find("xxxx"), std::string::npos);
}

}  // namespace
