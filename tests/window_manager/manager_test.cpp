/*
 * Tests WindowLayoutsManager. Loading creates a missing file empty, refuses unreadable files,
 * directories and FIFOs without touching them, and removes partial leftovers beside a linked
 * target. Setters and resets save at once; move and resize events start a delayed save that writes
 * only the last state. Flushing writes a pending save. Label numbering, the close rule, app-page
 * prefixes, position validation and a missing current layout id are also covered. Managers made by
 * the fixture write into a scratch folder and are flushed at teardown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "log_capture.hpp"
#include "manager.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/testing/harness.hpp"

namespace quillon::plugins::window_manager {
namespace {

using namespace std::chrono_literals;
using quillon::testing::read_file;
using quillon::testing::ScratchDir;
using quillon::testing::wait_until;
using quillon::testing::write_file;
using testing::LogCapture;

// Fixed geometry at 10,20 and 800x600, decorated and visible; only label and url vary.
WindowProps props(const std::string& label, const std::string& url = "frame.html") {
  WindowProps p;
  p.url = url;
  p.label = label;
  p.x = 10;
  p.y = 20;
  p.width = 800;
  p.height = 600;
  p.decorations = true;
  p.visible = true;
  return p;
}

// The windows go into layout 1 of the defaults, keyed by label.
WindowLayouts layouts_with(std::initializer_list<WindowProps> windows) {
  WindowLayouts layouts = default_window_layouts();
  for (const auto& p : windows) layouts.layouts.at(1).propses[p.label] = p;
  return layouts;
}

// The expected file text is the serialised layouts, so file checks compare whole documents.
std::string text_of(const WindowLayouts& layouts) { return window_layouts_json(layouts).value(); }

class ManagerTest : public ::testing::Test {
 protected:
  // Managers are kept in made so that TearDown can flush each one.
  std::shared_ptr<WindowLayoutsManager> make(WindowLayouts layouts,
                                             std::chrono::milliseconds save_delay = WindowLayoutsManager::kSaveDelay) {
    made.push_back(std::make_shared<WindowLayoutsManager>(std::move(layouts), file, save_delay));
    return made.back();
  }
  // No delayed save may outlive the test's folder.
  void TearDown() override {
    // Flushing writes any pending delayed save now, so none runs after the scratch folder is gone.
    for (auto& manager : made) manager->flush_pending_save();
  }
  Propses propses(WindowLayoutsManager& m) {
    Propses out;
    m.with_current_layout([&](WindowLayout& l) { out = l.propses; });
    return out;
  }
  ScratchDir folder;
  std::filesystem::path file = folder / "windows.json";
  std::vector<std::shared_ptr<WindowLayoutsManager>> made;
};

TEST_F(ManagerTest, LoadCreatesAMissingFileAndTakesTheDefaults) {
  // A missing file is created with no content and the defaults are used; the file gets text only
  // on the first save.
  auto manager = load_window_layouts(file);
  ASSERT_TRUE(manager);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  (*manager)->save();
  EXPECT_EQ(read_file(file), text_of(default_window_layouts()));
}

TEST_F(ManagerTest, LoadReadsTheSavedLayouts) {
  const WindowLayouts saved = layouts_with({props("window-1"), props("window-2")});
  write_file(file, text_of(saved));
  auto manager = load_window_layouts(file);
  ASSERT_TRUE(manager);
  (*manager)->with_current_layout([&](WindowLayout& l) { EXPECT_EQ(l, saved.layouts.at(1)); });
}

TEST_F(ManagerTest, UnreadableFilesStopTheLoadAndStayUnchanged) {
  struct Case {
    std::string bytes;
    WindowLayoutsError::Kind kind;
    std::size_t read_lines;
  };
  // The first two cases fail to parse as layouts; only the third also writes a read-error line; in
  // each case load fails and the file keeps its bytes.
  const std::vector<Case> cases = {
      {"\n", WindowLayoutsError::Kind::FailedToDeserialize, 0},
      {"{\"current\":1}", WindowLayoutsError::Kind::FailedToDeserialize, 0},
      {"{\"current\":1,\xff}", WindowLayoutsError::Kind::IOError, 1},
  };
  for (const auto& c : cases) {
    LogCapture log;
    write_file(file, c.bytes);
    auto manager = load_window_layouts(file);
    ASSERT_FALSE(manager);
    EXPECT_EQ(manager.error().kind, c.kind);
    EXPECT_EQ(read_file(file), c.bytes);
    EXPECT_EQ(log.messages("Failed to read window layouts, error: ").size(), c.read_lines);
  }
}

TEST_F(ManagerTest, AFileThatCannotBeOpenedIsAnIOErrorWithoutLogLine) {
  LogCapture log;
  // The path is a directory: load fails with IOError and writes no log line.
  std::filesystem::create_directory(file);
  auto manager = load_window_layouts(file);
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error().kind, WindowLayoutsError::Kind::IOError);
  EXPECT_EQ(debug_text(manager.error()), "IOError(Error { message: \"Is a directory (os error 21)\" })");
  EXPECT_TRUE(log.records().empty());
}

TEST_F(ManagerTest, AFifoIsRefusedAtOnceAndLeftInPlace) {
  LogCapture log;
  // A FIFO is refused before any read, and it is still a FIFO afterwards.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto manager = load_window_layouts(file);  // nothing writes to the FIFO: a read would wait for ever
  ASSERT_FALSE(manager);
  EXPECT_EQ(debug_text(manager.error()),
            "IOError(Error { message: \"" + file.string() + " is not a regular file (a FIFO)\" })");
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(std::filesystem::status(file).type(), std::filesystem::file_type::fifo);
}

TEST_F(ManagerTest, ALinkedFileIsSavedThroughTheLinkAndLeftoversAreRemoved) {
  std::filesystem::create_directory(folder / "synced");
  // The file is a link into synced; one partial file sits beside the link's target and one beside
  // the link itself.
  std::filesystem::create_symlink((folder / "synced") / "layouts.json", file);
  write_file((folder / "synced") / ".layouts.json.partial-aB3dE5", "{\"current\":1,\"lay");
  write_file(folder / ".windows.json.partial-aB3dE5", "not beside the target");
  LogCapture log;
  auto manager = load_window_layouts(file);
  ASSERT_TRUE(manager);
  // Only the leftover beside the target is removed, with one "Removed" line; the one beside the
  // link stays.
  EXPECT_FALSE(std::filesystem::exists((folder / "synced") / ".layouts.json.partial-aB3dE5"));
  EXPECT_TRUE(std::filesystem::exists(folder / ".windows.json.partial-aB3dE5"));
  EXPECT_EQ(log.messages("Removed ").size(), 1u);

  (*manager)->put_window_props(props("window-1"));
  (*manager)->flush_pending_save();
  // The save writes through the link: the link stays a link and the target holds the new document.
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(read_file((folder / "synced") / "layouts.json"), text_of(layouts_with({props("window-1")})));
}

TEST_F(ManagerTest, ErrorDebugForms) {
  // A one-element array cannot become WindowLayouts, which the debug form reports with its
  // position.
  write_file(file, "[1]");
  auto manager = load_window_layouts(file);
  ASSERT_FALSE(manager);
  EXPECT_EQ(debug_text(manager.error()),
            "FailedToDeserialize { source: Error(\"invalid length 1, expected struct WindowLayouts with 2 elements at "
            "line 1 column 1\") }");
}

TEST_F(ManagerTest, AShorterSaveLeavesNothingOfTheLongerDocument) {
  auto manager = make(layouts_with({props("window-1"), props("window-2"), props("window-3")}));
  // The long document is written first, then the reset writes the shorter default one at once; the
  // whole file must equal it, with no tail left from before.
  manager->save();
  manager->reset_window_layouts();
  EXPECT_EQ(read_file(file), text_of(default_window_layouts()));
  EXPECT_EQ(propses(*manager).size(), 0u);
}

TEST_F(ManagerTest, AFailedWriteKeepsTheLayoutsInMemoryAndIsLogged) {
  LogCapture log;
  auto manager = std::make_shared<WindowLayoutsManager>(layouts_with({props("window-1")}),
                                                        (folder / "missing-dir") / "windows.json");
  // The setter saves at once, the write fails and is logged once, and the value stays in memory.
  manager->set_window_extra("window-1", "tabs");
  EXPECT_EQ(log.messages("Failed to write window layouts, error: ").size(), 1u);
  EXPECT_EQ(manager->window_extra("window-1"), "tabs");
}

TEST_F(ManagerTest, ABurstOfMovesIsNotWrittenAtOnceAndThePendingSaveHoldsTheLast) {
  const WindowLayouts start = layouts_with({props("window-1")});
  // With a one-hour delay, the moves only start a pending save, and the file keeps the earlier
  // text.
  auto manager = make(start, std::chrono::hours(1));
  manager->save();
  const std::string before = read_file(file);
  for (double x : {1.0, 2.0, 3.0}) manager->on_window_moved("window-1", x, 5);
  EXPECT_EQ(read_file(file), before);

  // The flush writes the last of the three moves, x 3 and y 5.
  manager->flush_pending_save();
  WindowLayouts expected = start;
  expected.layouts.at(1).propses.at("window-1").x = 3;
  expected.layouts.at(1).propses.at("window-1").y = 5;
  EXPECT_EQ(read_file(file), text_of(expected));
}

TEST_F(ManagerTest, ADelayedSaveWritesByItselfNoSoonerThanTheDelayAfterTheLastChange) {
  const WindowLayouts start = layouts_with({props("window-1")});
  auto manager = make(start, 50ms);
  for (double x : {1.0, 2.0}) manager->on_window_moved("window-1", x, 5);
  const auto last_change = std::chrono::steady_clock::now();
  WindowLayouts expected = start;
  expected.layouts.at(1).propses.at("window-1").x = 2;
  expected.layouts.at(1).propses.at("window-1").y = 5;
  // With a 50 ms delay, two moves give one write of x 2 on its own, and the check below shows it
  // came at least 50 ms after the last move.
  EXPECT_TRUE(wait_until([&] { return read_file(file) == text_of(expected); }));
  EXPECT_GE(std::chrono::steady_clock::now() - last_change, 50ms);
}

TEST_F(ManagerTest, ASaveNowWhileADelayedSaveIsPendingWritesTwice) {
  auto manager = make(layouts_with({props("window-1")}));
  // The final true shows up as fullscreen true in the saved text.
  manager->on_window_resized("window-1", 1000, 700, true);
  manager->save();
  const std::string saved = read_file(file);
  EXPECT_NE(saved.find(R"("width":1000.0,"height":700.0,"decorations":true,"fullscreen":true)"), std::string::npos);
  // The delayed save still runs and writes again.
  write_file(file, "stale");
  EXPECT_TRUE(wait_until([&] { return read_file(file) == saved; }));
}

TEST_F(ManagerTest, APendingDelayedSaveIsWrittenByTheFlush) {
  auto manager = make(layouts_with({props("window-1")}));
  manager->on_window_moved("window-1", 42, 43);
  // The flush writes the pending save at once instead of waiting for the delay.
  manager->flush_pending_save();
  EXPECT_NE(read_file(file).find(R"("x":42.0,"y":43.0)"), std::string::npos);
}

TEST_F(ManagerTest, AWindowEventDuringASlowSaveDoesNotWaitForItAndTheLastStateIsWrittenLast) {
  // The writes, the first one held in the middle until the test opens the
  // gate. Shared with the writer, which the fixture's last flush may call.
  struct Writes {
    quillon::testing::Gate gate;
    std::atomic<bool> first{true};
    std::atomic<bool> held_until_opened{false};
    std::mutex mutex;
    std::vector<std::string> texts;
  };
  auto writes = std::make_shared<Writes>();
  const WindowLayouts start = layouts_with({props("window-1")});
  made.push_back(std::make_shared<WindowLayoutsManager>(
      start, file, 10ms, [writes](const std::filesystem::path& path, std::string_view text) {
        // Only the first write waits at the gate; the result of pass is kept so the test can check
        // it.
        if (writes->first.exchange(false)) writes->held_until_opened = writes->gate.pass();
        {
          std::lock_guard lock(writes->mutex);
          writes->texts.emplace_back(text);
        }
        // The writer records each text and then writes the file as the manager would.
        return platform::files::replace_file(path, text);
      }));
  auto manager = made.back();
  // Saving on another thread leaves the test thread free while the first write is held.
  std::thread saver([&] { manager->save(); });
  // Waits until the writer is inside the gate before sending the move.
  EXPECT_TRUE(writes->gate.wait_reached());
  // Held up by the write, the event would wait for the gate's bound.
  manager->on_window_moved("window-1", 7, 8);
  // The move changes the layout in memory while the first write is still held.
  EXPECT_EQ(propses(*manager).at("window-1").x, 7);
  writes->gate.open();
  saver.join();
  EXPECT_TRUE(writes->held_until_opened);

  WindowLayouts moved = start;
  moved.layouts.at(1).propses.at("window-1").x = 7;
  moved.layouts.at(1).propses.at("window-1").y = 8;
  EXPECT_TRUE(wait_until([&] { return read_file(file) == text_of(moved); }));
  std::lock_guard lock(writes->mutex);
  // Exactly two writes happen in order: the starting state, then the moved state, which is also
  // what the file ends with.
  EXPECT_EQ(writes->texts, (std::vector<std::string>{text_of(start), text_of(moved)}));
}

TEST_F(ManagerTest, EventsForUnknownLabelsStartNoSave) {
  auto manager = make(layouts_with({props("window-1")}));
  // Events for a label not in the layout change nothing and start no save, so the file is never
  // created.
  manager->on_window_moved("window-9", 1, 1);
  manager->on_window_resized("window-9", 1, 1, false);
  manager->flush_pending_save();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(propses(*manager).at("window-1"), props("window-1"));
}

TEST_F(ManagerTest, SettersWriteAtOnceAlsoForUnknownLabels) {
  auto manager = make(layouts_with({props("window-1")}));
  // The setter writes at once even for an unknown label, with unchanged content, and reading that
  // label's extra gives "".
  manager->set_window_extra("window-9", "x");
  EXPECT_EQ(read_file(file), text_of(layouts_with({props("window-1")})));
  EXPECT_EQ(manager->window_extra("window-9"), "");

  manager->set_window_extra("window-1", "[1,2]");
  manager->set_window_title("window-1", "行情");
  manager->set_window_url("window-1", "app://localhost/frame.html");
  WindowProps expected = props("window-1", "app://localhost/frame.html");
  expected.extra = "[1,2]";
  expected.title = "行情";
  EXPECT_EQ(read_file(file), text_of(layouts_with({expected})));
  EXPECT_EQ(manager->window_extra("window-1"), "[1,2]");
}

TEST_F(ManagerTest, PutReplacesTheWholeProps) {
  auto manager = make(layouts_with({props("window-1")}));
  WindowProps replacement = props("window-1", "other");
  replacement.extra = "e";
  replacement.fullscreen = true;
  // Put replaces the whole props, including extra and fullscreen, and starts a delayed save.
  manager->put_window_props(replacement);
  EXPECT_EQ(propses(*manager).at("window-1"), replacement);
  manager->flush_pending_save();
  EXPECT_EQ(read_file(file), text_of(layouts_with({replacement})));
}

TEST_F(ManagerTest, DerivedLabelsTakeTheNextFreeNumber) {
  auto manager = make(layouts_with({props("window-100"), props("window-101")}));
  auto open = [](const std::string& label) { return label == "window-102"; };
  WindowProps given = props("ignored");
  // Numbering starts at 100: window-100 and window-101 are stored and window-102 is open, so
  // window-103 is taken, then window-104.
  EXPECT_EQ(manager->put_new_window_props(given, 100, open).label, "window-103");
  EXPECT_EQ(manager->put_new_window_props(given, 100, open).label, "window-104");
  // Without a number the given label is kept, replacing the stored window-100, so four props
  // remain.
  EXPECT_EQ(manager->put_new_window_props(props("window-100"), std::nullopt, open).label, "window-100");
  const auto stored = propses(*manager);
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.at("window-104").label, "window-104");
}

TEST_F(ManagerTest, CloseRule) {
  struct Case {
    const char* name;
    std::vector<WindowProps> windows;
    std::string closing;
    std::size_t left;
  };
  // Each case names what remove_window_props leaves; app pages and external pages are treated
  // differently.
  const std::vector<Case> cases = {
      {"the last app page stays", {props("window-1")}, "window-1", 1},
      {"one of two app pages goes",
       {props("window-1"), props("window-2", "app://localhost/frame.html")},
       "window-1",
       1},
      {"an external page goes", {props("window-1", "https://example.com/")}, "window-1", 0},
      {"one app page and one other keep both",
       {props("window-1"), props("window-2", "https://example.com/")},
       "window-2",
       2},
      {"an unknown label", {props("window-1"), props("window-2")}, "window-9", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowLayouts layouts = default_window_layouts();
    for (const auto& p : c.windows) layouts.layouts.at(1).propses[p.label] = p;
    auto manager = make(layouts);
    // Removing the file first lets the check after the flush prove that a save was made.
    std::filesystem::remove(file);
    manager->remove_window_props(c.closing);
    EXPECT_EQ(propses(*manager).size(), c.left);
    manager->flush_pending_save();  // a delayed save was started in every case
    EXPECT_TRUE(std::filesystem::exists(file));
  }
}

TEST_F(ManagerTest, AppPagePrefixes) {
  // These URLs count as app pages: as the only window, the window stays.
  for (const char* url : {"about:blank", "frame.html?x", "app://localhost/index.html", "https://localhost/a",
                          "http://localhost/", "http://localhost:5173/"}) {
    auto manager = make(layouts_with({props("window-1", url)}));
    manager->remove_window_props("window-1");
    EXPECT_EQ(propses(*manager).size(), 1u) << url;
  }
  // These do not: the host must be exactly localhost, the match is case-sensitive and a bare
  // index.html is not an app page, so the window is removed.
  for (const char* url : {"https://localhost.example/", "http://127.0.0.1:5173/", "ABOUT:BLANK", "index.html"}) {
    auto manager = make(layouts_with({props("window-1", url)}));
    manager->remove_window_props("window-1");
    EXPECT_EQ(propses(*manager).size(), 0u) << url;
  }
}

TEST_F(ManagerTest, ValidatedCurrentLayoutSavesOnlyWhenAdjusted) {
  const MonitorRect primary{0, 0, 1920, 1080};
  const MonitorSnapshot snapshot{{primary}, primary};
  auto manager = make(layouts_with({props("window-1")}));
  // The window is inside the monitor, so nothing is adjusted and no save is started.
  auto layout = manager->validated_current_layout(snapshot);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->propses.at("window-1"), props("window-1"));
  manager->flush_pending_save();
  EXPECT_FALSE(std::filesystem::exists(file));

  WindowProps off = props("window-2");
  // x 9000 is off screen; the put's save is flushed and the file removed, so only the validation
  // can write it again.
  off.x = 9000;
  manager->put_window_props(off);
  manager->flush_pending_save();
  std::filesystem::remove(file);
  layout = manager->validated_current_layout(snapshot);
  ASSERT_TRUE(layout);
  // The adjusted x of 96 is returned and also saved.
  EXPECT_EQ(layout->propses.at("window-2").x, 96.0);
  manager->flush_pending_save();
  EXPECT_NE(read_file(file).find(R"("x":96.0)"), std::string::npos);
}

TEST_F(ManagerTest, AMissingCurrentLayoutChangesAndSavesNothing) {
  LogCapture log;
  WindowLayouts layouts = layouts_with({props("window-1")});
  // Layout 7 does not exist; the defaults hold only layout 1.
  layouts.current = 7;
  auto manager = make(layouts);
  EXPECT_EQ(manager->window_extra("window-1"), "");
  manager->set_window_extra("window-1", "x");
  manager->put_window_props(props("window-2"));
  manager->on_window_moved("window-1", 1, 1);
  manager->remove_window_props("window-1");
  EXPECT_FALSE(manager->validated_current_layout(MonitorSnapshot{}));
  EXPECT_EQ(manager->put_new_window_props(props("x"), 5, [](const std::string&) { return false; }).label, "window-5");
  manager->flush_pending_save();
  EXPECT_FALSE(std::filesystem::exists(file));
  // Seven calls touch the current layout, and each one logs the missing id once, saves nothing and
  // changes nothing; put_new_window_props still returns the numbered label.
  EXPECT_EQ(log.messages("Current layout 7 not found").size(), 7u);

  // A reset replaces everything with the defaults and writes at once, which brings back a valid
  // current layout.
  manager->reset_window_layouts();
  EXPECT_EQ(read_file(file), text_of(default_window_layouts()));
}

}  // namespace
}  // namespace quillon::plugins::window_manager
