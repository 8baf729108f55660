// The event loop and the application-wide services: jobs posted from other
// threads, run and quit, message boxes, global shortcuts and the routing of
// GLib's log records.
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <spdlog/sinks/base_sink.h>

#include "accelerator.hpp"
#include "harness.hpp"
#include "quillon/framework/gtk.hpp"
#include "quillon/support/log.hpp"
#include "quillon/testing/e2e.hpp"

namespace quillon::framework::gtk::testing {
namespace {

class LoopTest : public GuiTest {};

// A worker thread posts three jobs and is joined before spinning, so all three are queued first.
// The jobs must then run on the main thread in posting order. Since they only run on the main
// thread, order and all_on_main are written there alone.
TEST_F(LoopTest, PostedJobsRunInOrderOnTheMainThread) {
  Shell& shell = shared_shell();
  std::vector<int> order;
  bool all_on_main = true;
  bool worker_is_main = true;
  std::thread worker([&] {
    worker_is_main = shell.backend->is_main_thread();
    for (int i = 0; i < 3; ++i) {
      shell.backend->post([&, i] {
        all_on_main = all_on_main && shell.backend->is_main_thread();
        order.push_back(i);
      });
    }
  });
  worker.join();
  ASSERT_TRUE(spin_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(all_on_main);
  EXPECT_FALSE(worker_is_main);
  EXPECT_TRUE(shell.backend->is_main_thread());
}

// Uses a fresh backend; shared_shell is only called so that GTK is initialised. run returns the
// code given to quit. A job posted after quit never runs and is destroyed with the queue, which
// shows as its captured shared_ptr going back to one owner. Once run has ended, post reports
// failure.
TEST_F(LoopTest, RunEndsWithTheQuitCodeAndDropsWhatIsLeft) {
  shared_shell();  // GTK is up
  auto backend = make_backend();
  auto left = std::make_shared<int>(0);
  bool left_ran = false;
  ASSERT_TRUE(backend->post([&] {
    backend->quit(7);
    backend->post([&, left] { left_ran = true; });
  }));
  EXPECT_EQ(backend->run(), 7);
  EXPECT_FALSE(left_ran);
  EXPECT_EQ(left.use_count(), 1) << "the job left in the queue was not dropped";
  EXPECT_FALSE(backend->post([] {}));

  // A quit asked for before the loop runs ends it at once.
  auto early = make_backend();
  early->quit(3);
  EXPECT_EQ(early->run(), 3);
}

// For each signal a fresh backend gets a sink whose on_end quits with 0. The signal is raised from
// a posted job so that it arrives while run is active. It must reach the sink as exactly one end
// request named after the signal.
TEST_F(LoopTest, TerminationSignalsEndTheLoopThroughTheSink) {
  shared_shell();  // GTK is up
  const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [number, name] : signals) {
    SCOPED_TRACE(name);
    auto backend = make_backend();
    RecordingSink sink;
    sink.on_end = [&backend] { backend->quit(0); };
    AppConfig config;
    config.app_data_dir = scratch_dir() / "signals";
    ASSERT_TRUE(backend->init(config, {}, &sink));
    ASSERT_TRUE(backend->post([signal = number] { std::raise(signal); }));
    EXPECT_EQ(backend->run(), 0);
    EXPECT_EQ(sink.end_requests, std::vector<std::string>{name});
    // Outside the loop the signal has its default action again.
    struct sigaction action {};
    ASSERT_EQ(sigaction(number, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
  }
}

// Scans GTK's toplevel windows for a message dialog whose text equals text. The caller owns both
// the list and the string from g_object_get, so both are freed here. If several dialogs match, the
// last one wins.
GtkMessageDialog* find_dialog(const std::string& text) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* item = toplevels; item; item = item->next) {
    if (!GTK_IS_MESSAGE_DIALOG(item->data)) continue;
    gchar* shown = nullptr;
    g_object_get(item->data, "text", &shown, nullptr);
    if (shown && text == shown) found = GTK_MESSAGE_DIALOG(item->data);
    g_free(shown);
  }
  g_list_free(toplevels);
  return found;
}

// The box is given an empty title and must be non-modal, have no parent window and be of info
// type. Once mapped, answering it with OK must remove it from the toplevels at once; the check is
// made without spinning.
TEST_F(LoopTest, MessageBoxStaysOpenUntilAnswered) {
  Shell& shell = shared_shell();
  shell.backend->message_box("", "已是最新版");
  GtkMessageDialog* dialog = find_dialog("已是最新版");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "");
  GtkMessageType type;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_EQ(find_dialog("已是最新版"), nullptr);
}

// The key press is synthesised by xdotool, and the main context is spun until the registered
// callback has run once.
TEST_F(LoopTest, GlobalShortcutFiresOnKeyPress) {
  Shell& shell = shared_shell();
  int pressed = 0;
  ASSERT_TRUE(shell.backend->register_shortcut("CmdOrCtrl+Alt+8", [&] { ++pressed; }));
  ASSERT_TRUE(::quillon::testing::xdo::key("ctrl+alt+8"));
  EXPECT_TRUE(spin_until([&] { return pressed == 1; }));
}

// Shift together with F7 registers and fires. With K, and with 3, registration is refused with
// this exact message naming the accelerator.
TEST_F(LoopTest, ShiftWorksOnKeysItDoesNotChangeAndIsRefusedOnTheOthers) {
  Shell& shell = shared_shell();
  int pressed = 0;
  ASSERT_TRUE(shell.backend->register_shortcut("CmdOrCtrl+Shift+F7", [&] { ++pressed; }));
  ASSERT_TRUE(::quillon::testing::xdo::key("ctrl+shift+F7"));
  EXPECT_TRUE(spin_until([&] { return pressed == 1; }));
  for (const std::string accelerator : {"CmdOrCtrl+Shift+K", "Shift+Alt+3"}) {
    const auto registered = shell.backend->register_shortcut(accelerator, [] {});
    ASSERT_FALSE(registered) << accelerator;
    EXPECT_EQ(registered.error().message, "cannot register the accelerator " + accelerator +
                                              ": with Shift on that key the desktop's hot keys never fire");
  }
}

// Each malformed, unknown-modifier, unknown-key or empty accelerator is refused with a message
// that contains the accelerator text.
TEST_F(LoopTest, RefusesShortcutsItCannotBind) {
  Shell& shell = shared_shell();
  for (const std::string accelerator : {"CmdOrCtrl+", "Hyper+X", "CmdOrCtrl+NoSuchKey", ""}) {
    SCOPED_TRACE(accelerator);
    const auto registered = shell.backend->register_shortcut(accelerator, [] {});
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().message.find(accelerator), std::string::npos) << registered.error().message;
  }
}

// CmdOrCtrl becomes <Ctrl> and each modifier is wrapped in angle brackets before the key; for
// example, "Shift+Alt+F5" gives "<Shift><Alt>F5". An empty key, an empty segment, a doubled plus,
// an unknown modifier or empty input gives nullopt.
TEST(Accelerator, TranslatesToKeybinderNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"CmdOrCtrl+Alt+I", "<Ctrl><Alt>I"},
      {"CmdOrCtrl+1", "<Ctrl>1"},
      {"CmdOrCtrl+2", "<Ctrl>2"},
      {"Shift+Alt+F5", "<Shift><Alt>F5"},
      {"Q", "Q"},
      {"CmdOrCtrl+", std::nullopt},
      {"+I", std::nullopt},
      {"Ctrl++I", std::nullopt},
      {"Hyper+I", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [accelerator, expected] : cases) {
    EXPECT_EQ(keybinder_accelerator(accelerator), expected) << accelerator;
  }
}

// Every spelling the binder understands is the one combination it grabs, so
// that no spelling of a held combination gets past its holder.
TEST_F(LoopTest, EverySpellingOfACombinationIsTheSameCombination) {
  Shell& shell = shared_shell();
  const std::vector<std::pair<std::string, std::vector<std::string>>> spellings = {
      {"CmdOrCtrl+1",
       {"<Ctrl>1", "<Primary>1", "<ctrl>1", "Control+1", "Ctrl+<Primary>1", "Ctrl+<Mod2>1", "Ctrl+<Release>1",
        "<Ctrl><Mod2><Release>1"}},
      {"CmdOrCtrl+2", {"<Control>2", "CommandOrControl+2", "Ctrl+<Mod2>2", "<Release><Ctrl>2"}},
      {"CmdOrCtrl+Alt+I",
       {"Ctrl+<Alt>I", "Alt+<Ctrl>i", "<Ctrl><Alt>I", "Alt+Ctrl+i", "Ctrl+<Mod1>i", "Ctrl+Alt+<Mod2>i",
        "Ctrl+Alt+<Mod2>I", "Ctrl+Alt+<Release>i"}},
      // The same key grabbed for another symbol of it: KP_1 is NumLock on the
      // key of KP_End, and NumLock is no part of a grab.
      {"Ctrl+KP_End", {"Ctrl+KP_1", "Ctrl+<Mod2>KP_End"}},
      {"Ctrl+Shift+1", {"Ctrl+exclam"}},
  };
  // The aliases treated as the same here: Primary, Control, Ctrl and CommandOrControl; lower and
  // upper case letters; Mod1 and Alt. Mod2 and Release are dropped. Ctrl+Shift+1 must equal
  // Ctrl+exclam.
  for (const auto& [accelerator, others] : spellings) {
    const auto expected = shell.backend->shortcut_combination(accelerator);
    ASSERT_TRUE(expected) << accelerator;
    for (const auto& other : others) {
      const auto combination = shell.backend->shortcut_combination(other);
      ASSERT_TRUE(combination) << other;
      EXPECT_EQ(*combination, *expected) << other << " is not " << accelerator;
    }
  }
  // Other keys or modifiers are other combinations.
  EXPECT_NE(*shell.backend->shortcut_combination("Ctrl+exclam"), *shell.backend->shortcut_combination("Ctrl+1"));
  EXPECT_NE(*shell.backend->shortcut_combination("Ctrl+Shift+1"), *shell.backend->shortcut_combination("Ctrl+1"));
  // Trailing text after the key, the Lock modifier, unknown names and empty input are each refused
  // with a message of this fixed form.
  for (const std::string accelerator : {"CmdOrCtrl+NoSuchKey", "Hyper+X", "<Ctrl>1junk", "Ctrl+<Lock>1", ""}) {
    const auto combination = shell.backend->shortcut_combination(accelerator);
    ASSERT_FALSE(combination) << accelerator;
    EXPECT_EQ(combination.error().message, "cannot understand the accelerator " + accelerator);
  }
}

// One captured log line: the logger name as target, its level and the formatted payload.
struct Record {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// base_sink calls sink_it_ with its mutex already held. taken() locks the same mutex and returns a
// copy, so a read from the test thread never sees a half-appended vector.
class RecordingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> taken() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    records_.push_back({std::string(message.logger_name.begin(), message.logger_name.end()), message.level,
                        std::string(message.payload.begin(), message.payload.end())});
  }
  // Nothing is buffered, so there is nothing to flush.
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

// With every level allowed, three records are logged under the domain QuillonGtkTest, which must
// come through as the logger name. Warning maps to warn and message to info, with printf
// formatting applied. The debug record must not arrive, which is why exactly two records are
// expected.
TEST_F(LoopTest, RoutesGlibRecordsIntoTheLog) {
  shared_shell();  // routing starts with the backend
  auto sink = std::make_shared<RecordingLogSink>();
  ASSERT_TRUE(quillon::log::install_output(sink));
  quillon::log::set_max_level(spdlog::level::trace);

  g_log("QuillonGtkTest", G_LOG_LEVEL_WARNING, "routed %d", 42);
  g_log("QuillonGtkTest", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("QuillonGtkTest", G_LOG_LEVEL_DEBUG, "quiet unless asked for");

  // Records from other domains are filtered out, because GTK or WebKit may log into the same sink
  // during the test.
  std::vector<Record> mine;
  for (const auto& record : sink->taken()) {
    if (record.target == "QuillonGtkTest") mine.push_back(record);
  }
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].level, spdlog::level::warn);
  EXPECT_EQ(mine[0].text, "routed 42");
  EXPECT_EQ(mine[1].level, spdlog::level::info);
  EXPECT_EQ(mine[1].text, "a message");
}

}  // namespace
}  // namespace quillon::framework::gtk::testing
