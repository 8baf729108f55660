// The page modules end to end: the real shell under X runs a scenario of its
// splash page (pages/splash.js) through window.__shell__, against real
// peers: GTK dialogs answered with xdotool, keys pressed with xdotool, xclip
// on the clipboard, and a notification service on a private session bus.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include <X11/X.h>

#include "desktop.hpp"
#include "key_grab.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/testing/e2e.hpp"
#include "quillon/testing/session_bus.hpp"

namespace {

namespace fs = std::filesystem;
namespace xdo = quillon::testing::xdo;
using Json = nlohmann::json;
using quillon::testing::read_file;
using quillon::testing::run_program;
using quillon::testing::ShellProcess;
using quillon::testing::write_file;

// Desktop settings come from a key file of the shell's home: file dialogs
// start in their folder with the location entry shown.
quillon::testing::ShellOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
  env.emplace_back("GSETTINGS_BACKEND", "keyfile");
  return {.executable = MODULES_SHELL, .identifier = MODULES_IDENTIFIER, .env = std::move(env), .working_dir = {}};
}

// Makes the shell's page run `scenario`; `outside` is a directory outside its scope.
void seed(const ShellProcess& shell, const std::string& scenario, const fs::path& outside) {
  const Json preferences = {{"version", 1}, {"user_data", {{"scenario", scenario}, {"outside", outside.string()}}}};
  shell.write_app_file("preferences.json", preferences.dump());
  write_file(shell.home() / "config" / "glib-2.0" / "settings" / "keyfile",
             "[org/gtk/settings/file-chooser]\nlocation-mode='filename-entry'\nstartup-mode='cwd'\n");
}

// The scenario's report, once the page has logged it.
Json outcome(ShellProcess& shell, const std::string& scenario) {
  const std::string marker = "e2e: " + scenario + " ";
  const bool reported = quillon::testing::wait_until([&] {
    const std::string log = shell.app_log();
    return log.find(marker) != std::string::npos || log.find("e2e: failed") != std::string::npos;
  });
  const auto reports = shell.log_tails(marker);
  if (!reported || reports.empty()) {
    ADD_FAILURE() << "no report of " << scenario << "\n" << shell.app_log() << shell.stderr_text();
    return nullptr;
  }
  return Json::parse(reports.front());
}

// A directory outside the shell's scope, removed with the test.
struct Outside {
  quillon::testing::ScratchDir dir;
  const fs::path& path = dir.path();
};

// Pastes `text` into the focused window: xclip offers it for one request, and
// the paste has arrived once xclip has served it and exited. (Typed keys get
// lost in the file dialog's entry while it loads completions.)
::testing::AssertionResult paste(const fs::path& scratch, const std::string& text) {
  const fs::path offer = scratch / "paste.txt";
  const fs::path said = scratch / "xclip.txt";
  write_file(offer, text);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(127);
    execlp("xclip", "xclip", "-selection", "clipboard", "-loops", "1", "-verbose", offer.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Verbose xclip says when it owns the clipboard.
  const bool offered = quillon::testing::wait_for_file_text(said, "Waiting for one");
  // Under load the dialog may still move its focus to the location entry
  // after it has the input focus, and a paste before that is lost: paste
  // again until xclip is asked. xclip serves one request only, so a late
  // second paste finds the clipboard empty and adds nothing. Each paste waits
  // a thirtieth of the bound (2 s unscaled) for xclip before the next.
  int status = -1;
  const auto served_now = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
  const bool served = offered && quillon::testing::wait_until([&] {
    return xdo::key("ctrl+v") && quillon::testing::wait_until(served_now, quillon::testing::wait_bound() / 30);
  });
  if (!served) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (served && WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xclip did not serve the paste: " << read_file(said);
}

// Waits for the page to open the dialog of `step`, then pastes `text` (if
// any) and presses `key` in it.
void answer_dialog(ShellProcess& shell, const std::string& step, const std::string& title, const std::string& text,
                   const std::string& key) {
  SCOPED_TRACE(step);
  ASSERT_TRUE(shell.wait_for_log("e2e: step " + step)) << shell.app_log();
  const auto dialog = xdo::wait_window("^" + title + "$", shell.pid());
  ASSERT_TRUE(dialog) << "no dialog " << title;
  // The dialog puts the focus on its location entry as it maps; key presses
  // reach that entry once the X input focus is on the dialog.
  ASSERT_TRUE(xdo::focus_and_wait(*dialog));
  if (!text.empty()) {
    ASSERT_TRUE(paste(shell.home(), text));
  }
  ASSERT_TRUE(xdo::key(key));
  ASSERT_TRUE(quillon::testing::wait_until([&] { return xdo::search("^" + title + "$", shell.pid()).empty(); }))
      << title << " stayed open";
}

TEST(PageModules, PathAndFilesInsideTheScopeOnly) {
  QUILLON_REQUIRE_DISPLAY();
  Outside outside;
  write_file(outside.path / "secret.txt", "secret");
  ShellProcess shell(options());
  seed(shell, "files", outside.path);
  fs::create_symlink(outside.path / "secret.txt", shell.app_file("link.txt"));
  fs::create_directory_symlink(outside.path, shell.app_file("up"));
  ASSERT_TRUE(shell.start());
  const Json r = outcome(shell, "files");

  const std::string dir = shell.app_file("charts/btc").string();
  EXPECT_EQ(r["mkdir"], nullptr);
  EXPECT_EQ(r["write"], nullptr);
  EXPECT_EQ(r["read"], "{\"interval\":\"1h\"}");
  EXPECT_EQ(r["readBytes"], Json({0, 128, 255}));
  EXPECT_EQ(r["list"], Json({"layout.json", "layout.json.bin"}));
  EXPECT_EQ(r["exists"], true);
  EXPECT_EQ(r["renamed"], Json({false, true}));
  EXPECT_EQ(r["text"], Json({dir, "layout.json", ".json"}));
  EXPECT_EQ(r["notRecursive"], "failed to remove " + shell.app_file("charts").string() +
                                   ": a directory is only removed recursively");
  EXPECT_EQ(r["remove"], nullptr);
  EXPECT_FALSE(fs::exists(shell.app_file("charts")));

  const std::string data = shell.app_dir().string();
  const std::string refused = "path not allowed on the configured scope: ";
  EXPECT_EQ(r["escapes"], Json({refused + data + "/../outside/secret.txt", refused + data + "/link.txt",
                                refused + data + "/up/secret.txt", refused + (outside.path / "secret.txt").string()}));
  EXPECT_EQ(r["writeEscape"], refused + data + "/up/planted.txt");
  EXPECT_FALSE(fs::exists(outside.path / "planted.txt"));
  EXPECT_EQ(r["badBytes"], "invalid args `contents` for command `write_file`: invalid value: integer `300`, expected u8");
  EXPECT_EQ(r["missingPath"], "command exists missing required key path");
}

TEST(PageModules, ChangesActOnThePathNamedAndTheResourceDirectoryIsReadOnly) {
  QUILLON_REQUIRE_DISPLAY();
  Outside outside;
  write_file(outside.path / "secret.txt", "secret");
  // The shell's resource directory is the folder of its executable.
  const fs::path resource = fs::canonical(MODULES_SHELL).parent_path();
  const struct Shipped {
    fs::path dir;
    ~Shipped() {
      std::error_code ignored;
      for (const char* name : {"e2e-resource.txt", "planted"}) fs::remove_all(dir / name, ignored);
    }
  } shipped{resource};
  write_file(resource / "e2e-resource.txt", "shipped");
  ShellProcess shell(options());
  seed(shell, "links", outside.path);
  write_file(shell.app_file("in.txt"), "in");
  ASSERT_EQ(mkfifo(shell.app_file("fifo").c_str(), 0600), 0);
  for (const char* link : {"link-in", "rename-in", "remove-in"}) fs::create_symlink(shell.app_file("in.txt"), shell.app_file(link));
  fs::create_symlink(outside.path / "secret.txt", shell.app_file("link-out"));
  ASSERT_TRUE(shell.start());
  const Json r = outcome(shell, "links");

  const std::string data = shell.app_dir().string();
  EXPECT_EQ(r["fifo"], Json({"failed to write file " + data + "/fifo: not a regular file (a FIFO)",
                             "failed to read file " + data + "/fifo: not a regular file (a FIFO)"}));
  EXPECT_TRUE(fs::is_fifo(shell.app_file("fifo")));
  // A link inside the scope is read through, and replaced, moved or removed itself.
  EXPECT_EQ(r["readIn"], "in");
  EXPECT_EQ(r["writeIn"], nullptr);
  EXPECT_FALSE(fs::is_symlink(shell.app_file("link-in")));
  EXPECT_EQ(read_file(shell.app_file("link-in")), "written");
  EXPECT_EQ(r["renameIn"], nullptr);
  EXPECT_EQ(fs::read_symlink(shell.app_file("renamed")), shell.app_file("in.txt"));
  EXPECT_EQ(r["removeIn"], nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(shell.app_file("remove-in"))));
  EXPECT_EQ(read_file(shell.app_file("in.txt")), "in");
  // A link that leads outside stays refused.
  const std::string refused = "path not allowed on the configured scope: " + data + "/link-out";
  EXPECT_EQ(r["out"], Json({refused, refused, refused, refused}));
  EXPECT_TRUE(fs::is_symlink(shell.app_file("link-out")));
  EXPECT_EQ(read_file(outside.path / "secret.txt"), "secret");

  const std::string dir = r["resourceDir"].get<std::string>();
  EXPECT_EQ(fs::canonical(dir), resource);
  EXPECT_EQ(r["resourceRead"], "shipped");
  const std::string read_only = "path not writable on the configured scope: ";
  EXPECT_EQ(r["resource"], Json({read_only + dir + "/e2e-resource.txt", read_only + dir + "/planted",
                                 read_only + dir + "/planted", read_only + dir + "/e2e-resource.txt",
                                 read_only + dir + "/e2e-resource.txt", read_only + dir + "/planted"}));
  EXPECT_EQ(read_file(resource / "e2e-resource.txt"), "shipped");
  EXPECT_FALSE(fs::exists(resource / "planted"));
  EXPECT_TRUE(fs::exists(shell.app_file("in.txt")));
}

// The page loops on a file while this process swaps it between a regular
// file and a link to a file outside the scope: whatever the interleaving, no
// outside content is read and nothing outside is written.
TEST(PageModules, ALinkSwappedInDuringAPageLoopNeverLeadsOutside) {
  QUILLON_REQUIRE_DISPLAY();
  Outside outside;
  write_file(outside.path / "secret.txt", "secret");
  ShellProcess shell(options());
  seed(shell, "race", outside.path);
  const fs::path race = shell.app_file("race");
  write_file(race / "inside", "inside");
  write_file(race / "f", "inside");
  ASSERT_TRUE(shell.start());
  Json r;
  {
    // Each swap is a rename, so the path always names the file or the link,
    // each for about as long: both are made by one quick call.
    const std::jthread swapper([&](const std::stop_token& stop) {
      std::error_code ignored;
      while (!stop.stop_requested()) {
        fs::create_hard_link(race / "inside", race / "f.file", ignored);
        fs::rename(race / "f.file", race / "f", ignored);
        fs::create_symlink(outside.path / "secret.txt", race / "f.link", ignored);
        fs::rename(race / "f.link", race / "f", ignored);
      }
    });
    r = outcome(shell, "race");
  }
  ASSERT_TRUE(r.is_object()) << r;
  const std::set<std::string> allowed = {"write null", "write refused", "read page", "read inside", "read refused"};
  int reads = 0;
  for (const auto& [what, count] : r.items()) {
    EXPECT_TRUE(allowed.contains(what)) << what << " x" << count;
    if (what.starts_with("read")) reads += count.get<int>();
  }
  EXPECT_EQ(reads, 500) << r;
  std::cout << "race outcome: " << r << "\n";
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(outside.path / "secret.txt"), "secret");
}

TEST(PageModules, DialogsAnswerThePageAndOpenWhatTheUserPickedForThisRunOnly) {
  QUILLON_REQUIRE_DISPLAY();
  Outside outside;
  write_file(outside.path / "picked.txt", "picked by the user");
  write_file(outside.path / "beside.txt", "not picked");
  fs::create_directory(outside.path / "folder");
  {
    ShellProcess shell(options());
    seed(shell, "dialogs", outside.path);
    ASSERT_TRUE(shell.start());
    ASSERT_NO_FATAL_FAILURE(answer_dialog(shell, "open", "Pick a chart", (outside.path / "picked.txt").string(), "Return"));
    ASSERT_NO_FATAL_FAILURE(answer_dialog(shell, "folder", "Pick a folder", (outside.path / "folder").string() + "/", "Return"));
    ASSERT_NO_FATAL_FAILURE(answer_dialog(shell, "save", "Save a chart", "", "Return"));
    ASSERT_NO_FATAL_FAILURE(answer_dialog(shell, "cancel", "Cancel me", "", "Escape"));
    ASSERT_NO_FATAL_FAILURE(answer_dialog(shell, "ask", "Ask me", "", "Return"));
    ASSERT_NO_FATAL_FAILURE(answer_dialog(shell, "confirm", "Confirm me", "", "Escape"));
    ASSERT_NO_FATAL_FAILURE(answer_dialog(shell, "message", "Tell me", "", "Return"));
    const Json r = outcome(shell, "dialogs");
    EXPECT_EQ(r["open"], (outside.path / "picked.txt").string());
    EXPECT_EQ(r["readPicked"], "picked by the user");
    EXPECT_EQ(r["beside"], "path not allowed on the configured scope: " + (outside.path / "beside.txt").string());
    EXPECT_EQ(r["folder"], Json({(outside.path / "folder").string()}));
    EXPECT_EQ(r["save"], (outside.path / "saved.txt").string());
    EXPECT_EQ(r["written"], nullptr);
    EXPECT_EQ(read_file(outside.path / "saved.txt"), "saved by the page");
    EXPECT_EQ(r["cancelled"], nullptr);
    EXPECT_EQ(r["yes"], true);
    EXPECT_EQ(r["cancel"], false);
    EXPECT_EQ(r["message"], nullptr);
    EXPECT_EQ(r["noMessage"], "command message missing required key message");
  }
  ShellProcess again(options());
  seed(again, "dialogsAgain", outside.path);
  ASSERT_TRUE(again.start());
  const Json r = outcome(again, "dialogsAgain");
  const std::string refused = "path not allowed on the configured scope: ";
  EXPECT_EQ(r["picked"], refused + (outside.path / "picked.txt").string());
  EXPECT_EQ(r["saved"], refused + (outside.path / "saved.txt").string());
  EXPECT_EQ(read_file(outside.path / "saved.txt"), "saved by the page");
}

TEST(PageModules, GlobalShortcutsSendThePagesEventAndStayWithTheirHolder) {
  QUILLON_REQUIRE_DISPLAY();
  Outside outside;
  ShellProcess shell(options());
  seed(shell, "shortcuts", outside.path);
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_for_log("e2e: step press")) << shell.app_log();

  // A second instance finds the combination held by the first.
  ShellProcess other(options());
  seed(other, "shortcutTaken", outside.path);
  ASSERT_TRUE(other.start());
  EXPECT_EQ(outcome(other, "shortcutTaken")["taken"],
            "failed to register the shortcut CmdOrCtrl+Alt+K: cannot register the accelerator CmdOrCtrl+Alt+K: "
            "another program holds it");
  other.stop();

  ASSERT_TRUE(xdo::key("ctrl+alt+k"));
  const Json r = outcome(shell, "shortcuts");
  EXPECT_EQ(r["appsOwn"], "the shortcut CmdOrCtrl+1 is held by the application itself");
  // Measured: the X11 hot-key binder grabs Ctrl+Shift+K and never calls back.
  EXPECT_EQ(r["shifted"], "failed to register the shortcut CmdOrCtrl+Shift+K: cannot register the accelerator "
                          "CmdOrCtrl+Shift+K: with Shift on that key the desktop's hot keys never fire");
  EXPECT_EQ(r["register"], nullptr);
  EXPECT_EQ(r["again"], "the shortcut Alt+Ctrl+k is registered already");
  EXPECT_EQ(r["isRegistered"], true);
  EXPECT_EQ(r["payload"], "CmdOrCtrl+Alt+K");
  EXPECT_EQ(r["unregister"], nullptr);
  EXPECT_EQ(r["afterwards"], false);
}

TEST(PageModules, APagesGlobalShortcutEndsWithItsWindowAndWithItsDocument) {
  QUILLON_REQUIRE_DISPLAY();
  Outside outside;
  ShellProcess shell(options());
  seed(shell, "released", outside.path);
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.wait_for_log("e2e: step closed")) << shell.app_log();
  {
    const quillon::e2e_layout::KeyGrab taken("m", ControlMask | Mod1Mask);
    EXPECT_TRUE(taken.held()) << "the closed window's page still holds Ctrl+Alt+M";
  }
  ASSERT_TRUE(xdo::key("ctrl+alt+n"));
  ASSERT_TRUE(shell.wait_for_log("e2e: step press")) << shell.app_log();
  ASSERT_TRUE(xdo::run({"key", "ctrl+alt+m", "ctrl+alt+b"}));
  const Json r = outcome(shell, "released");
  EXPECT_EQ(r["heldElsewhere"], "the shortcut Alt+Ctrl+m is registered already");
  EXPECT_EQ(r["afterClose"], false);
  EXPECT_EQ(r["taken"], "resolved: null");
  EXPECT_EQ(r["untaken"], nullptr);
  EXPECT_EQ(r["afterReload"], false);
  EXPECT_EQ(r["pressed"], false);
}

TEST(PageModules, NoSpellingOfTheShellsOwnShortcutsReachesThem) {
  QUILLON_REQUIRE_DISPLAY();
  Outside outside;
  ShellProcess shell(options());
  seed(shell, "reserved", outside.path);
  ASSERT_TRUE(shell.start());
  const Json r = outcome(shell, "reserved");
  for (const std::string spelling :
       {"<Ctrl>1", "<Control>2", "<Primary>1", "Ctrl+<Alt>I", "Alt+<Ctrl>i", "<Ctrl><Alt>I", "Ctrl+<Mod2>1",
        "Ctrl+<Mod2>2", "Ctrl+Alt+<Mod2>i", "Ctrl+<Release>1", "Ctrl+<Release>2", "Alt+<Ctrl><Release>I",
        "<Ctrl><Mod2><Release>2", "CmdOrCtrl+<Mod2><Alt>I"}) {
    const std::string refused = "the shortcut " + spelling + " is held by the application itself";
    EXPECT_EQ(r[spelling], Json({refused, refused})) << spelling;
  }
  // Caps Lock has no spelling of its own.
  EXPECT_EQ(r["capsLock"], Json({"failed to register the shortcut Ctrl+<Lock>1: cannot understand the accelerator "
                                 "Ctrl+<Lock>1",
                                 "the shortcut Ctrl+<Lock>1 is not registered"}));
  EXPECT_EQ(r["unregisterAll"], "resolved: null");
  // A spelling with NumLock is the combination another page holds.
  EXPECT_EQ(r["q"], "resolved: null");
  EXPECT_EQ(r["otherPage"], Json({"the shortcut Ctrl+Alt+<Mod2>q is registered already",
                                  "the shortcut Ctrl+Alt+<Mod2>q is held by another window", "resolved: null"}));

  // After all of that the shell and the splash page still hold their keys,
  // with NumLock and Caps Lock on and off: another program cannot take them.
  const std::vector<std::pair<const char*, unsigned int>> held = {
      {"1", ControlMask}, {"2", ControlMask}, {"i", ControlMask | Mod1Mask}, {"q", ControlMask | Mod1Mask}};
  for (const auto& [key, modifiers] : held) {
    for (const unsigned int locks : std::initializer_list<unsigned int>{0, Mod2Mask, LockMask, Mod2Mask | LockMask}) {
      const quillon::e2e_layout::KeyGrab other(key, modifiers | locks);
      EXPECT_FALSE(other.held()) << key << " with modifiers " << (modifiers | locks) << " is free";
    }
  }

  // The shell's Ctrl+2 and Ctrl+1 still move the focus between its windows.
  auto focused = [&] {
    const auto lines = shell.log_tails("WindowEvent::Focused: ");
    std::string label;
    for (const auto& line : lines) {
      if (line.ends_with(", true")) label = line.substr(0, line.size() - 6);
    }
    return label;
  };
  auto focused_both = [&] {
    const std::string log = shell.app_log();
    return log.find("Focused: window-1, true") != std::string::npos &&
           log.find("Focused: window-2, true") != std::string::npos;
  };
  ASSERT_TRUE(quillon::testing::wait_until(focused_both)) << shell.app_log();
  const std::string first = focused();
  const std::string other = first == "window-1" ? "window-2" : "window-1";
  ASSERT_TRUE(xdo::key("ctrl+2"));
  EXPECT_TRUE(quillon::testing::wait_until([&] { return focused() == other; })) << shell.app_log();
  ASSERT_TRUE(xdo::key("ctrl+1"));
  EXPECT_TRUE(quillon::testing::wait_until([&] { return focused() == first; })) << shell.app_log();
}

TEST(PageModules, ClipboardTextGoesBothWaysWithOtherPrograms) {
  QUILLON_REQUIRE_DISPLAY();
  // xclip keeps serving the text in the background until someone else takes
  // the clipboard (the page, below).
  ASSERT_EQ(run_program({"sh", "-c", "printf %s 'from xclip ✓' | xclip -selection clipboard -i >/dev/null 2>&1"})
                .exit_code,
            0);
  Outside outside;
  ShellProcess shell(options());
  seed(shell, "clipboard", outside.path);
  ASSERT_TRUE(shell.start());
  const Json r = outcome(shell, "clipboard");
  EXPECT_EQ(r["read"], "from xclip ✓");
  EXPECT_EQ(r["write"], nullptr);
  EXPECT_EQ(r["readBack"], "来自页面 from the page");
  const auto pasted = run_program({"xclip", "-selection", "clipboard", "-o"});
  EXPECT_EQ(pasted.exit_code, 0);
  EXPECT_EQ(pasted.out, "来自页面 from the page");
}

TEST(PageModules, NotificationsReachTheSessionBusService) {
  QUILLON_REQUIRE_DISPLAY();
  quillon::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  quillon::testing::NotificationPeer peer(bus.address());
  std::string error;
  ASSERT_TRUE(peer.ready(error)) << error;

  Outside outside;
  ShellProcess shell(options({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
  seed(shell, "notify", outside.path);
  ASSERT_TRUE(shell.start());
  const Json r = outcome(shell, "notify");
  EXPECT_EQ(r["permission"], "granted");
  EXPECT_EQ(r["sent"], "resolved: null");
  const auto received = peer.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].app_name, "quillon");
  EXPECT_EQ(received[0].summary, "Price alert");
  EXPECT_EQ(received[0].body, "BTC crossed 70000");
}

TEST(PageModules, NotificationsWithoutAServiceFailClearly) {
  QUILLON_REQUIRE_DISPLAY();
  quillon::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  Outside outside;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {bus.address(), "failed to send the notification: no notification service runs on the session bus"},
      {"unix:path=" + (outside.path / "no-bus").string(),
       "failed to send the notification: cannot reach the session bus: "},
  };
  for (const auto& [address, text] : cases) {
    SCOPED_TRACE(address);
    ShellProcess shell(options({{"DBUS_SESSION_BUS_ADDRESS", address}}));
    seed(shell, "notify", outside.path);
    ASSERT_TRUE(shell.start());
    const Json r = outcome(shell, "notify");
    ASSERT_TRUE(r["sent"].is_string()) << r;
    EXPECT_TRUE(r["sent"].get<std::string>().starts_with(text)) << r["sent"];
  }
}

// The service itself, against a peer that takes the call and never answers.
TEST(PageModules, ANotificationThatGetsNoAnswerFailsAfterItsTimeout) {
  quillon::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  quillon::testing::NotificationPeer peer(bus.address(), true);
  std::string error;
  ASSERT_TRUE(peer.ready(error)) << error;
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);

  const auto service = quillon::framework::gtk::make_notifications(std::chrono::milliseconds(300));
  std::optional<quillon::framework::Outcome<void>> sent;
  service->notify("quillon", "Price alert", "", [&](quillon::framework::Outcome<void> result) { sent = result; });
  const auto deadline = std::chrono::steady_clock::now() + quillon::testing::wait_bound();
  // A ticking source keeps the blocking iteration from sleeping past the deadline.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!sent && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");

  ASSERT_TRUE(sent) << "the send never ended";
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error().message,
            "failed to send the notification: the notification service did not answer within 300 ms");
  EXPECT_EQ(peer.wait_for(1).size(), 1u);
}

}  // namespace
