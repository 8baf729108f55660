// Command tables: each body runs where its command says, and what it gives,
// fails with or throws becomes the call's answer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

#include "quillon/framework/testing.hpp"

// A named namespace: the tests are built as one unit, where a body's task
// must not hold types of no linkage.
namespace quillon::framework::commands_test {

using testing::TestApp;

// What the bodies of the probe share with the test.
struct Probe {
  std::mutex mutex;
  std::vector<int> ran;  // the `n` of each ordered call, in the order the bodies ran
  int running = 0;
  int most_running = 0;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
};

// Answers whether the body ran on the main thread; "fail" and "throw" end
// the other two ways.
Result<Json> where_ran(const Invoke& invoke) {
  const std::string how = invoke.message.payload.value("how", "");
  if (how == "fail") return quillon::fail("failed on purpose");
  if (how == "throw") throw std::runtime_error("thrown on purpose");
  return Json(invoke.window.app()->is_main_thread() ? "main" : "worker");
}

asio::awaitable<Result<Json>> where_ran_later(const Invoke& invoke) { co_return where_ran(invoke); }

// Records its call's `n`; the first call waits for the test's gate.
Result<void> ordered(const Invoke& invoke, const std::shared_ptr<Probe>& probe) {
  const int n = invoke.message.payload.value("n", -1);
  {
    std::lock_guard lock(probe->mutex);
    probe->most_running = std::max(probe->most_running, ++probe->running);
  }
  if (n == 0) probe->opened.wait();
  std::lock_guard lock(probe->mutex);
  probe->ran.push_back(n);
  --probe->running;
  return {};
}

// Records its call's `n` like `ordered`, and answers where it ran.
Result<Json> read_in_order(const Invoke& invoke, const std::shared_ptr<Probe>& probe) {
  {
    std::lock_guard lock(probe->mutex);
    probe->ran.push_back(invoke.message.payload.value("n", -1));
  }
  return where_ran(invoke);
}

class ProbePlugin final : public NativePlugin {
 public:
  explicit ProbePlugin(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  std::string name() const override { return "probe"; }
  void extend_api(Invoke invoke) override { commands_.dispatch(std::move(invoke), probe_); }

 private:
  std::shared_ptr<Probe> probe_;
  const Commands<std::shared_ptr<Probe>> commands_ = {
      {"main", on_main(where_ran)},
      {"pool", on_pool(where_ran)},
      {"pool_coroutine", on_pool(where_ran_later)},
      {"strand", on_strand(where_ran)},
      {"ordered", on_strand(ordered)},
      {"read", on_strand_read(read_in_order)},
  };
};

struct CommandsTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(t.build_window({.label = "w", .page = "index.html"})); }
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  TestApp t{[this](Builder& b) { b.plugin(std::make_unique<ProbePlugin>(probe)); }};
};

TEST_F(CommandsTest, EachBodyRunsWhereItsCommandSaysAndItsEndIsTheAnswer) {
  struct Case {
    std::string command;
    std::string where;
  };
  const Case cases[] = {{"main", "main"}, {"pool", "worker"}, {"pool_coroutine", "worker"}, {"strand", "worker"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string command = "plugin:probe|" + c.command;
    auto answered = t.invoke("w", command);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ok);
    EXPECT_EQ(answered->value, c.where);

    auto failed = t.invoke("w", command, {{"how", "fail"}});
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->value, "failed on purpose");

    auto thrown = t.invoke("w", command, {{"how", "throw"}});
    ASSERT_TRUE(thrown);
    EXPECT_FALSE(thrown->ok);
    EXPECT_EQ(thrown->value, "thrown on purpose");
  }
}

TEST_F(CommandsTest, StrandBodiesRunOneAtATimeInCallOrder) {
  // The first body holds the strand until every call has been handed to it.
  std::vector<CallbackId> ids;
  for (int n = 0; n < 20; ++n) ids.push_back(t.send("w", "plugin:probe|ordered", {{"n", n}}));
  t.wait_idle();
  probe->gate.set_value();
  for (const auto id : ids) {
    const auto answered = t.wait_response(id);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ok);
  }
  std::lock_guard lock(probe->mutex);
  std::vector<int> expected(20);
  for (int n = 0; n < 20; ++n) expected[n] = n;
  EXPECT_EQ(probe->ran, expected);
  EXPECT_EQ(probe->most_running, 1);
}

TEST_F(CommandsTest, AStrandReadAnswersWhereItArrivesWhenTheStrandIsIdle) {
  // Answered before send returns: within the dispatch, on the main thread.
  const auto id = t.send("w", "plugin:probe|read", {{"n", 1}});
  const auto answered = t.wait_response(id, std::chrono::milliseconds(0));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->value, "main");
}

TEST_F(CommandsTest, AStrandReadKeepsItsPlaceBehindWhatWaitsOnTheStrand) {
  // The first ordered body holds the strand: the reads sent behind it and
  // between the later ones wait their turn, on the strand.
  std::vector<CallbackId> reads;
  (void)t.send("w", "plugin:probe|ordered", {{"n", 0}});
  reads.push_back(t.send("w", "plugin:probe|read", {{"n", 1}}));
  (void)t.send("w", "plugin:probe|ordered", {{"n", 2}});
  reads.push_back(t.send("w", "plugin:probe|read", {{"n", 3}}));
  for (const auto id : reads) EXPECT_FALSE(t.wait_response(id, std::chrono::milliseconds(0)));
  probe->gate.set_value();
  for (const auto id : reads) {
    const auto answered = t.wait_response(id);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->value, "worker");
  }
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->ran, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace quillon::framework::commands_test
