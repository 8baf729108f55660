// The saved layout across starts, window moves and closes, and the focus
// shortcuts, with the real pages under the current X display.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "e2e_util.hpp"
#include "key_grab.hpp"

namespace quillon::e2e_layout {
namespace {

using namespace std::chrono_literals;
using testing::ShellProcess;
namespace xdo = testing::xdo;

// Windows the tests seed: two saved windows, the later one created after window-1.
const char* const kTwoWindows =
    R"({"current":1,"layouts":{"1":{"id":1,"name":"builtin","opened":true,"propses":{)"
    R"("window-1700000000000":{"url":"frame.html","title":"","label":"window-1700000000000","x":700.0,"y":300.0,"width":800.0,"height":600.0,"decorations":true,"fullscreen":false,"visible":true,"extra":""},)"
    R"("window-1":{"url":"frame.html","title":"","label":"window-1","x":100.0,"y":100.0,"width":800.0,"height":600.0,"decorations":true,"fullscreen":false,"visible":true,"extra":"{\"tabs\":[{\"url\":\"index.html\",\"title\":\"a\"},{\"url\":\"index.html#two\",\"title\":\"b\"}],\"active\":1}"}}}}})";

// The visible window of the shell whose geometry starts at (x, y).
std::optional<std::string> window_at(const ShellProcess& shell, int x, int y) {
  for (const auto& id : shell_windows(shell)) {
    auto g = xdo::geometry(id);
    if (g && g->x == x && g->y == y) return id;
  }
  return std::nullopt;
}

// Waits for the window at (x, y): a window that is going away while the list
// is read (the splash) makes one look fail.
std::optional<std::string> wait_window_at(const ShellProcess& shell, int x, int y) {
  std::optional<std::string> found;
  testing::wait_until([&] { return (found = window_at(shell, x, y)).has_value(); });
  return found;
}

// Waits until the shell shows exactly `count` windows, the splash gone.
bool wait_windows(const ShellProcess& shell, std::size_t count) {
  return testing::wait_until([&] { return shell_windows(shell).size() == count; });
}

// Waits until the default window is the shell's only window (the splash
// gone) and returns it.
std::optional<std::string> wait_default_window_alone(const ShellProcess& shell) {
  if (!wait_window_at(shell, 96, 54) || !wait_windows(shell, 1)) return std::nullopt;
  return wait_window_at(shell, 96, 54);
}

// The label of the last "WindowEvent::Focused: <label>, true" line of app.log.
std::string last_focused(const ShellProcess& shell) {
  const std::string rest = last_log_line(shell, "WindowEvent::Focused: ");
  const auto comma = rest.rfind(", ");
  if (comma == std::string::npos) return "";
  return rest.substr(comma + 2) == "true" ? rest.substr(0, comma) : "";
}

// The app.log lines of warn level, each from its target on.
std::vector<std::string> warn_lines(const ShellProcess& shell) {
  std::vector<std::string> lines;
  std::istringstream log(shell.app_log());
  for (std::string line; std::getline(log, line);) {
    if (const auto at = line.find("]<WARN>"); at != std::string::npos) lines.push_back(line.substr(at + 7));
  }
  return lines;
}

// A shell of the layout build on a fresh home.
class Layout : public ::testing::Test {
 protected:
  void SetUp() override { QUILLON_REQUIRE_DISPLAY(); }

  // Starts on an empty home and waits for the one default window.
  void start_fresh() {
    ASSERT_TRUE(shell.start());
    const auto found = wait_default_window_alone(shell);
    ASSERT_TRUE(found);
    window = *found;
  }
  // Starts with the two seeded windows and waits until both are shown.
  void start_with_two_windows() {
    shell.write_app_file("windows.json", kTwoWindows);
    ASSERT_TRUE(shell.start());
    ASSERT_TRUE(testing::wait_until([&] { return window_at(shell, 100, 100) && window_at(shell, 700, 300); }));
    ASSERT_TRUE(wait_windows(shell, 2));
  }

  // Waits until `count` windows are saved, each with the tabs its frame page
  // stores once its buttons answer clicks.
  bool wait_frame_pages(std::size_t count) {
    return testing::wait_until([&] {
      const Json props = propses(shell);
      if (!props.is_object() || props.size() != count) return false;
      for (const auto& [label, w] : props.items()) {
        if (w.value("extra", "").empty()) return false;
      }
      return true;
    });
  }

  ShellProcess shell{layout_shell()};
  std::string window;  // the default window, after start_fresh()
};

TEST_F(Layout, FirstStartCreatesOneDefaultWindowAndSavesItOpened) {
  ASSERT_NO_FATAL_FAILURE(start_fresh());
  auto g = xdo::geometry(window);
  EXPECT_EQ(g->width, 1728);
  EXPECT_EQ(g->height, 972);

  ASSERT_TRUE(testing::wait_until([&] { return windows_json(shell)["layouts"]["1"]["opened"] == true; }));
  const Json props = propses(shell);
  ASSERT_EQ(props.size(), 1u);
  const Json& w = props["window-1"];
  EXPECT_EQ(w["x"], 96.0);
  EXPECT_EQ(w["y"], 54.0);
  EXPECT_EQ(w["width"], 1728.0);
  EXPECT_EQ(w["height"], 972.0);
  EXPECT_EQ(w["visible"], true);
  // The frame page keeps its one tab in the window's extra text.
  EXPECT_TRUE(testing::wait_until([&] {
    const Json tabs = Json::parse(propses(shell)["window-1"].value("extra", ""), nullptr, false);
    return tabs.is_object() && tabs["tabs"].size() == 1 && tabs["tabs"][0]["url"] == "index.html";
  })) << shell.read_app_file("windows.json");
}

TEST_F(Layout, ARestartRestoresTheSavedWindowsInLabelOrder) {
  ASSERT_NO_FATAL_FAILURE(start_with_two_windows());
  // Shown one after the other in label order: the later window is focused last.
  EXPECT_TRUE(testing::wait_until([&] { return last_focused(shell) == "window-1700000000000"; }))
      << shell.app_log();
  EXPECT_TRUE(testing::wait_until([&] { return windows_json(shell)["layouts"]["1"]["opened"] == true; }));
  EXPECT_EQ(propses(shell).size(), 2u);
  // window-1's frame page came back with its two tabs, the second one active,
  // and saved them again once their pages had loaded (titles from the pages).
  Json tabs;
  EXPECT_TRUE(testing::wait_until([&] {
    tabs = Json::parse(propses(shell)["window-1"].value("extra", ""), nullptr, false);
    return tabs.is_object() && tabs["tabs"].size() == 2 && tabs["tabs"][1]["title"] != "b";
  })) << shell.read_app_file("windows.json");
  ASSERT_TRUE(tabs.is_object());
  ASSERT_EQ(tabs["tabs"].size(), 2u);
  EXPECT_EQ(tabs["tabs"][1]["url"], "index.html#two");
  EXPECT_EQ(tabs["active"], 1);
}

TEST_F(Layout, AMovedWindowIsSavedAboutASecondLater) {
  ASSERT_NO_FATAL_FAILURE(start_fresh());
  ASSERT_TRUE(xdo::move(window, 300, 200));
  EXPECT_TRUE(testing::wait_until(
      [&] {
        const Json w = propses(shell)["window-1"];
        return w["x"] == 300.0 && w["y"] == 200.0;
      }))
      << shell.read_app_file("windows.json");
}

TEST_F(Layout, SigtermWritesTheDelayedSaveOfAWindowMovedJustBefore) {
  ASSERT_NO_FATAL_FAILURE(start_fresh());
  ASSERT_TRUE(wait_frame_pages(1));
  ASSERT_TRUE(xdo::move(window, 300, 200));
  // Well inside the second that the delayed save waits.
  ASSERT_TRUE(shell.wait_for_log("WindowEvent::Moved: LogicalPosition { x: 300.0, y: 200.0 }"));
  ASSERT_EQ(kill(*shell.pid(), SIGTERM), 0);
  EXPECT_EQ(shell.wait_exit(), 0);
  EXPECT_NE(shell.app_log().find("Received SIGTERM, ending the application"), std::string::npos);
  const Json w = propses(shell)["window-1"];
  EXPECT_EQ(w["x"], 300.0) << shell.read_app_file("windows.json");
  EXPECT_EQ(w["y"], 200.0);
}

TEST_F(Layout, FrameButtonsOpenAWindowAndCloseOneOfTwo) {
  ASSERT_NO_FATAL_FAILURE(start_fresh());
  ASSERT_TRUE(wait_frame_pages(1));

  // "New window": a second window 25 right and 50 below the first.
  ASSERT_TRUE(click(window, 1728 - 116, 18));
  const auto second = wait_window_at(shell, 121, 104);
  ASSERT_TRUE(second);
  ASSERT_TRUE(wait_frame_pages(2));

  // Closing one of two windows forgets it.
  ASSERT_TRUE(click(*second, 1728 - 20, 18));
  ASSERT_TRUE(wait_windows(shell, 1));
  ASSERT_TRUE(testing::wait_until([&] { return propses(shell).size() == 1 || !shell.running(); }));
  ASSERT_TRUE(shell.running()) << "the shell ended with " << shell.wait_exit(1s).value_or(-1);
  EXPECT_TRUE(propses(shell).contains("window-1"));
}

TEST_F(Layout, ClosingTheLastWindowKeepsItForTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_fresh());
  ASSERT_TRUE(wait_frame_pages(1));

  // The shell ends with its last window, and writes the delayed save first.
  ASSERT_TRUE(click(window, 1728 - 20, 18));
  const auto code = shell.wait_exit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(log_count(shell, "close_window: window-1"), 1u);
  const Json props = propses(shell);
  EXPECT_EQ(props.size(), 1u);
  EXPECT_EQ(props["window-1"]["x"], 96.0);
}

TEST_F(Layout, CtrlDigitShortcutsCycleTheFocus) {
  ASSERT_NO_FATAL_FAILURE(start_with_two_windows());
  ASSERT_TRUE(testing::wait_until([&] { return last_focused(shell) == "window-1700000000000"; }));

  // Next from the last window wraps to the first; previous goes back.
  ASSERT_TRUE(xdo::key("ctrl+2"));
  EXPECT_TRUE(testing::wait_until([&] { return last_focused(shell) == "window-1"; })) << shell.app_log();
  ASSERT_TRUE(xdo::key("ctrl+1"));
  EXPECT_TRUE(testing::wait_until([&] { return last_focused(shell) == "window-1700000000000"; }));
}

TEST_F(Layout, ATakenCtrl1IsOneWarnLineAndCtrl2StillWorks) {
  const KeyGrab taken("1");
  ASSERT_TRUE(taken.held());
  ASSERT_NO_FATAL_FAILURE(start_with_two_windows());
  ASSERT_TRUE(testing::wait_until([&] { return last_focused(shell) == "window-1700000000000"; }));

  const auto warnings = warn_lines(shell);
  ASSERT_EQ(warnings.size(), 1u) << shell.app_log();
  EXPECT_TRUE(warnings[0].starts_with("[quillon::shortcut:")) << warnings[0];
  const std::string line =
      "] Failed to register accelerator: error: cannot register the accelerator CmdOrCtrl+1: another program holds it";
  EXPECT_TRUE(warnings[0].ends_with(line)) << warnings[0];

  ASSERT_TRUE(xdo::key("ctrl+2"));
  EXPECT_TRUE(testing::wait_until([&] { return last_focused(shell) == "window-1"; })) << shell.app_log();
}

// The window props each window's frame page holds, as its tab pages report
// them, by label; members in the order of the page's own text.
std::map<std::string, nlohmann::ordered_json> page_props(const ShellProcess& shell) {
  std::map<std::string, nlohmann::ordered_json> found;
  for (const auto& tail : shell.log_tails("e2e-links: props ")) {
    auto props = nlohmann::ordered_json::parse(tail, nullptr, false);
    if (props.is_object()) found[props.value("label", "")] = props;
  }
  return found;
}

TEST(WindowProps, TheFramePageHoldsItsWindowsPropsAfterAFirstStartAndARestore) {
  QUILLON_REQUIRE_DISPLAY();
  const auto seeded = nlohmann::ordered_json::parse(kTwoWindows)["layouts"]["1"]["propses"];
  struct Case {
    const char* name;
    std::string windows_json;
    std::map<std::string, nlohmann::ordered_json> expected;
  };
  const std::vector<Case> cases = {
      {"first start",
       "",
       {{"window-1", nlohmann::ordered_json::parse(
                         R"({"url":"frame.html","title":"","label":"window-1","x":96.0,"y":54.0,"width":1728.0,)"
                         R"("height":972.0,"decorations":true,"fullscreen":false,"visible":true,"extra":""})")}}},
      {"restore",
       kTwoWindows,
       {{"window-1", seeded["window-1"]}, {"window-1700000000000", seeded["window-1700000000000"]}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellProcess shell{links_shell()};
    if (!c.windows_json.empty()) shell.write_app_file("windows.json", c.windows_json);
    ASSERT_TRUE(shell.start());
    std::map<std::string, nlohmann::ordered_json> props;
    EXPECT_TRUE(testing::wait_until([&] { return (props = page_props(shell)).size() == c.expected.size(); }))
        << shell.app_log();
    // Compared member by member in order (a number reads back as an integer).
    for (const auto& [label, expected] : c.expected) {
      SCOPED_TRACE(label);
      ASSERT_TRUE(props.contains(label));
      EXPECT_EQ(props[label], expected) << props[label].dump();
    }
  }
}

}  // namespace
}  // namespace quillon::e2e_layout
