// The log and preferences plugins, called as pages call them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include "plugins/log.hpp"
#include "plugins/preferences.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/testing/log_capture.hpp"
#include "quillon/testing/harness.hpp"

namespace {

namespace fs = std::filesystem;
using quillon::framework::Builder;
using quillon::framework::Json;
using quillon::framework::testing::TestApp;
using quillon::testing::read_file;

void open_page(TestApp& t) {
  ASSERT_TRUE(t.build_window({.label = "w", .page = "index.html"}));
}

// An answer: resolved with `value`, or rejected with it.
struct Answer {
  bool ok;
  Json value;
};

// With no response the failure is recorded and a rejected null answer is returned, so the caller's
// own expectations still run.
Answer call(TestApp& t, const std::string& command, Json payload) {
  auto response = t.invoke("w", command, std::move(payload));
  if (!response) {
    ADD_FAILURE() << command << " got no answer";
    return {false, nullptr};
  }
  return {response->ok, response->value};
}

// Levels 2 to 5 map to debug, info, warn and err, and every valid call resolves with null.
TEST(LogPlugin, WritesOneRecordPerValidCall) {
  quillon::testing::ScopedCapture capture;
  TestApp t([](Builder& b) { quillon::plugins::log::register_log_plugin(b); });
  open_page(t);

  struct Case {
    Json level;
    std::string location;
    spdlog::level::level_enum expected;
    std::string text;
  };
  const Case cases[] = {
      {2, "", spdlog::level::debug, "a debug record"},
      {3, "", spdlog::level::info, "an info record"},
      {4, "page.js:12", spdlog::level::warn, "page.js:12 - a warning"},
      {5, "L", spdlog::level::err, "L - M"},
      {5, "", spdlog::level::err, "M"},
  };
  for (const auto& c : cases) {
    // The message is the expected text without its "location - " prefix: for "page.js:12 - a
    // warning" the location has 10 characters, so the cut starts at 13 and leaves "a warning";
    // with no location the whole text is the message.
    const std::string message = c.text.substr(c.location.empty() ? 0 : c.location.size() + 3);
    const auto answer = call(t, "plugin:log|log", {{"location", c.location}, {"level", c.level}, {"message", message}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
  }
  // Only records under the plugin's target are counted, so other log lines do not disturb the
  // one-per-call count.
  const auto records = capture->of("quillon::plugins::log");
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, cases[i].expected);
    EXPECT_EQ(records[i].message, cases[i].text);
    EXPECT_GT(records[i].line, 0);
  }
  // The two text forms of one level come from different statements.
  EXPECT_NE(records[3].line, records[4].line);

  // Trace is below the shell's filter: answered, not written.
  const auto trace = call(t, "plugin:log|log", {{"location", ""}, {"level", 1}, {"message", "trace"}});
  // Level 1 still resolves, and the count below stays at the five valid records.
  EXPECT_TRUE(trace.ok);
  EXPECT_EQ(capture->of("quillon::plugins::log").size(), std::size(cases));
}

TEST(LogPlugin, RefusedCallsWriteNothing) {
  quillon::testing::ScopedCapture capture;
  TestApp t([](Builder& b) { quillon::plugins::log::register_log_plugin(b); });
  open_page(t);

  // Shared by the rejections of `level`; the allowed values run 1 to 5.
  const std::string prefix = "invalid args `level` for command `log`: ";
  struct Case {
    std::string command;
    Json payload;
    std::string rejection;
  };
  // Covers values out of range, a string, 65536 (one past the largest u16), a fraction, missing
  // keys reported in argument order, a wrong `location` type and an unknown command.
  const Case cases[] = {
      {"plugin:log|log", {{"location", ""}, {"level", 0}, {"message", "m"}},
       prefix + "invalid value: 0, expected one of: 1, 2, 3, 4, 5"},
      {"plugin:log|log", {{"location", ""}, {"level", 6}, {"message", "m"}},
       prefix + "invalid value: 6, expected one of: 1, 2, 3, 4, 5"},
      {"plugin:log|log", {{"location", ""}, {"level", "3"}, {"message", "m"}},
       prefix + "invalid type: string \"3\", expected u16"},
      {"plugin:log|log", {{"location", ""}, {"level", 65536}, {"message", "m"}},
       prefix + "invalid value: integer `65536`, expected u16"},
      {"plugin:log|log", {{"location", ""}, {"level", 2.5}, {"message", "m"}},
       prefix + "invalid type: floating point `2.5`, expected u16"},
      // Arguments are read in order: location first.
      {"plugin:log|log", {{"level", 9}}, "command log missing required key location"},
      {"plugin:log|log", {{"location", 1}, {"level", 3}, {"message", "m"}},
       "invalid args `location` for command `log`: invalid type: integer `1`, expected a string"},
      {"plugin:log|log", {{"location", ""}, {"level", 3}}, "command log missing required key message"},
      {"plugin:log|logs", {{"location", ""}, {"level", 3}, {"message", "m"}}, "command logs not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const auto answer = call(t, c.command, c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.rejection);
  }
  // No refused call may leave a record, including the ones refused before `level` is read.
  EXPECT_TRUE(capture->of("quillon::plugins::log").empty());
}

// Opens a store in a scratch folder, registers the plugin with it and opens the page; `t_` is
// optional so that a test can drop the app and rebuild it around another store.
class PreferencesPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = quillon::plugins::preferences::open_preferences_store(path_);
    ASSERT_TRUE(opened);
    // The store is shared between the test and the plugin, so the test can compare it with the
    // app's state.
    store_ = std::move(opened).value();
    t_.emplace([this](Builder& b) { quillon::plugins::preferences::register_preferences_plugin(b, store_); });
    open_page(*t_);
  }
  // The default empty object serves commands without arguments, such as clear.
  Answer call(const std::string& command, Json payload = Json::object()) {
    return ::call(*t_, "plugin:preferences|" + command, std::move(payload));
  }

  quillon::testing::ScratchDir temp_;
  fs::path path_ = temp_.path() / "preferences.json";
  std::shared_ptr<quillon::plugins::preferences::PreferencesStore> store_;
  std::optional<TestApp> t_;
};

TEST_F(PreferencesPluginTest, TheStoreIsRegisteredAsState) {
  // The state lookup yields the very pointer the plugin was registered with.
  EXPECT_EQ(t_->app().state<quillon::plugins::preferences::PreferencesStore>(), store_);
}

// Each change rewrites the whole file with a version one higher: the first set gives 2, and reads
// do not write.
TEST_F(PreferencesPluginTest, CommandsAnswerAndWrite) {
  auto answer = call("set_item", {{"key", "a"}, {"value", "1"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(read_file(path_), R"({"version":2,"user_data":{"a":"1"}})");

  answer = call("get_item", {{"key", "a"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "1");
  answer = call("get_item", {{"key", "b"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);

  // Removing a key that is absent still writes and raises the version to 3.
  answer = call("remove_item", {{"key", "b"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(read_file(path_), R"({"version":3,"user_data":{"a":"1"}})");
  answer = call("clear");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(read_file(path_), R"({"version":4,"user_data":{}})");
}

TEST_F(PreferencesPluginTest, RefusedCallsChangeNothing) {
  ASSERT_TRUE(call("set_item", {{"key", "a"}, {"value", "1"}}).ok);
  // The snapshot is taken after one good write, so any refused call that wrote would change it.
  const std::string before = read_file(path_);
  struct Case {
    std::string command;
    Json payload;
    std::string rejection;
  };
  // Missing keys, a wrong value type, a null key and an unknown command are each refused before
  // the store changes.
  const Case cases[] = {
      {"get_item", Json::object(), "command get_item missing required key key"},
      {"set_item", {{"key", "a"}}, "command set_item missing required key value"},
      {"set_item", {{"value", "2"}}, "command set_item missing required key key"},
      {"set_item", {{"key", "a"}, {"value", 2}},
       "invalid args `value` for command `set_item`: invalid type: integer `2`, expected a string"},
      {"remove_item", {{"key", nullptr}}, "invalid args `key` for command `remove_item`: invalid type: null, expected a string"},
      {"get_items", {{"key", "a"}}, "command get_items not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload.dump());
    const auto answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.rejection);
  }
  EXPECT_EQ(read_file(path_), before);
  EXPECT_EQ(call("get_item", {{"key", "a"}}).value, "1");
}

TEST_F(PreferencesPluginTest, AChangeIsWrittenAndAnsweredOffTheMainThread) {
  // The main thread stays busy until the file holds the change: a write made
  // there could not happen, and the answer waits for the main thread.
  const auto [written, answered_early] = t_->run_on_main([&] {
    const auto id = t_->send("w", "plugin:preferences|set_item", {{"key", "a"}, {"value", "1"}});
    // A zero timeout only checks whether the answer has already arrived.
    const bool early = t_->wait_response(id, std::chrono::milliseconds(0)).has_value();
    const bool file = quillon::testing::wait_until([&] { return read_file(path_) == R"({"version":2,"user_data":{"a":"1"}})"; });
    return std::pair{file, early};
  });
  EXPECT_TRUE(written);
  EXPECT_FALSE(answered_early);
  EXPECT_EQ(call("get_item", {{"key", "a"}}).value, "1");
}

TEST_F(PreferencesPluginTest, CallsAreAnsweredInCallOrder) {
  // Sent without waiting: each change applies on the one before it, and a
  // read sent behind them answers what they wrote.
  std::vector<quillon::framework::CallbackId> ids;
  for (int i = 1; i <= 20; ++i) {
    // Keys cycle by i % 3, so the last value for k1 is 19 (19 % 3 = 1), k2 ends at 20, and k0 ends
    // at 18 before being removed below.
    ids.push_back(t_->send("w", "plugin:preferences|set_item", {{"key", "k" + std::to_string(i % 3)}, {"value", std::to_string(i)}}));
  }
  ids.push_back(t_->send("w", "plugin:preferences|remove_item", {{"key", "k0"}}));
  // These reads are sent behind all changes without waiting, so their answers show the order was
  // kept.
  const auto read_k1 = t_->send("w", "plugin:preferences|get_item", {{"key", "k1"}});
  const auto read_k0 = t_->send("w", "plugin:preferences|get_item", {{"key", "k0"}});
  for (const auto id : ids) {
    const auto response = t_->wait_response(id);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->ok);
  }
  const auto k1 = t_->wait_response(read_k1);
  ASSERT_TRUE(k1);
  EXPECT_EQ(k1->value, "19");
  const auto k0 = t_->wait_response(read_k0);
  ASSERT_TRUE(k0);
  EXPECT_EQ(k0->value, nullptr);
  // 20 sets and one removal are 21 writes from version 1, giving 22.
  EXPECT_EQ(read_file(path_), R"({"version":22,"user_data":{"k1":"19","k2":"20"}})");
}

TEST_F(PreferencesPluginTest, AReadBehindAChangeAnswersOnlyOnceTheChangeIsWritten) {
  // A store whose first write is held in the middle until the test opens the gate.
  quillon::testing::Gate gate;
  // Only the first write stops at the gate; later writes pass straight through.
  std::atomic<bool> first{true};
  // The app built in SetUp is dropped so the rebuilt app registers the gated store instead.
  t_.reset();
  // Built directly at version 1 with no items, using a write function that waits at the gate once.
  store_ = std::make_shared<quillon::plugins::preferences::PreferencesStore>(
      path_, 1, std::map<std::string, std::string>{}, [&](const fs::path& path, std::string_view text) {
        if (first.exchange(false)) (void)gate.pass();
        return quillon::platform::files::replace_file(path, text);
      });
  t_.emplace([this](Builder& b) { quillon::plugins::preferences::register_preferences_plugin(b, store_); });
  open_page(*t_);

  const auto change = t_->send("w", "plugin:preferences|set_item", {{"key", "a"}, {"value", "1"}});
  // Waits until the change's write has reached the gate, so the read below is sent while it is in
  // progress.
  ASSERT_TRUE(gate.wait_reached());
  const auto read = t_->send("w", "plugin:preferences|get_item", {{"key", "a"}});
  // Sent while the change is being written: not answered within its dispatch.
  EXPECT_FALSE(t_->wait_response(read, std::chrono::milliseconds(0)));
  // Opening the gate lets the write finish, after which the held read answers with the new value.
  gate.open();
  const auto read_answer = t_->wait_response(read);
  ASSERT_TRUE(read_answer);
  EXPECT_EQ(read_answer->value, "1");
  const auto change_answer = t_->wait_response(change);
  ASSERT_TRUE(change_answer);
  EXPECT_TRUE(change_answer->ok);

  // With nothing before it, a read answers within its dispatch.
  const auto idle_read = t_->send("w", "plugin:preferences|get_item", {{"key", "a"}});
  // Nothing is pending now, so a zero timeout must already find the answer.
  const auto idle_answer = t_->wait_response(idle_read, std::chrono::milliseconds(0));
  ASSERT_TRUE(idle_answer);
  EXPECT_EQ(idle_answer->value, "1");
}

TEST_F(PreferencesPluginTest, AFailedWriteRejectsWithTheErrorRecord) {
  ASSERT_TRUE(call("set_item", {{"key", "a"}, {"value", "1"}}).ok);
  // Removing the folder makes the next write fail.
  fs::remove_all(temp_.path());
  const auto answer = call("set_item", {{"key", "a"}, {"value", "2"}});
  EXPECT_FALSE(answer.ok);
  // The rejection is an object with exactly the keys code and desc.
  ASSERT_TRUE(answer.value.is_object()) << answer.value;
  EXPECT_EQ(answer.value["code"], 2);
  EXPECT_TRUE(answer.value["desc"].is_string() && !answer.value["desc"].get<std::string>().empty());
  EXPECT_EQ(answer.value.size(), 2u);
  // The failed change is not applied: the earlier value is still read back.
  EXPECT_EQ(call("get_item", {{"key", "a"}}).value, "1");
  fs::create_directories(temp_.path());
}

}  // namespace
