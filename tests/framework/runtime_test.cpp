// Tasks, sleeps and the asynchronous event.
#include <gtest/gtest.h>

#include <thread>

#include "quillon/framework/runtime.hpp"
#include "quillon/framework/testing.hpp"

namespace quillon::framework {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

// Polls task.finished() through wait_until and returns its result, so false means the task had
// still not finished when wait_until gave up.
bool finishes(const Task& task) {
  return quillon::testing::wait_until([&] { return task.finished(); });
}

TEST(Runtime, AbortWakesASleepingTaskAndSetsItsToken) {
  // Shared pointers let the by-value captures of the coroutine and the test see the same results;
  // the optional stays empty if the line after the sleep never runs.
  auto slept = std::make_shared<std::optional<bool>>();
  auto token_aborted = std::make_shared<std::atomic<bool>>(false);
  Task task = spawn([=](AbortToken token) -> asio::awaitable<void> {
    *slept = co_await sleep_for(1h);
    *token_aborted = token.aborted();
  });
  // An hour's sleep cannot have ended on its own yet, so anything that ends it below comes from
  // abort().
  EXPECT_FALSE(task.finished());
  task.abort();
  ASSERT_TRUE(finishes(task));
  // Comparing with false also fails on an empty optional, so this proves the sleep returned, and
  // returned false rather than true.
  EXPECT_EQ(*slept, false);
  EXPECT_TRUE(*token_aborted);
}

TEST(Runtime, ASleepThatRunsOutReturnsTrueAndALoopEndsAfterAbort) {
  auto first = std::make_shared<std::optional<bool>>();
  // A 1 ms sleep that runs out without an abort returns true.
  Task short_sleep = spawn([=](AbortToken) -> asio::awaitable<void> { *first = co_await sleep_for(1ms); });
  ASSERT_TRUE(finishes(short_sleep));
  EXPECT_EQ(*first, true);

  // A periodic loop: once aborted, every later sleep returns false at once.
  auto rounds = std::make_shared<std::atomic<int>>(0);
  Task loop = spawn([=](AbortToken) -> asio::awaitable<void> {
    while (co_await sleep_for(1ms)) ++*rounds;
    co_await sleep_for(1h);  // does not wait: the task is aborted
  });
  // Two rounds show the loop repeats; the abort then lands in one of its 1 ms sleeps or between
  // them, and either way the while condition turns false.
  quillon::testing::wait_until([&] { return *rounds >= 2; });
  loop.abort();
  // Finishing shows that the loop ended and that the one-hour sleep after it returned at once.
  ASSERT_TRUE(finishes(loop));
}

TEST(Runtime, AnExceptionEndsOnlyItsTask) {
  Task failing = spawn([](AbortToken) -> asio::awaitable<void> {
    // The unreachable co_return makes the lambda a coroutine, so the throw happens inside the task
    // rather than in the call to spawn().
    throw std::runtime_error("task failed");
    co_return;
  });
  // A task that ends by throwing still reports finished.
  ASSERT_TRUE(finishes(failing));
  // A task spawned after the failure still runs and sleeps, so the exception did not stop the
  // runtime.
  Task next = spawn([](AbortToken) -> asio::awaitable<void> { co_await sleep_for(1ms); });
  EXPECT_TRUE(finishes(next));
  EXPECT_FALSE(failing.same_task(next));
  EXPECT_TRUE(next.same_task(next));
}

TEST(Runtime, SpawnFromAWorkerReturnsBeforeTheBodyRuns) {
  // Run inline, the child would run on the parent's thread while the parent
  // is still inside spawn().
  auto parent_thread = std::make_shared<std::thread::id>();
  auto parent_inside_spawn = std::make_shared<std::atomic<bool>>(false);
  auto child_ran_inline = std::make_shared<std::optional<bool>>();
  auto child = std::make_shared<Task>();
  // The parent sets the flag only around its nested spawn() call; the child records true only if
  // it ran during that call and on the parent's thread.
  Task parent = spawn([=](AbortToken) -> asio::awaitable<void> {
    *parent_thread = std::this_thread::get_id();
    *parent_inside_spawn = true;
    *child = spawn([=](AbortToken) -> asio::awaitable<void> {
      *child_ran_inline = *parent_inside_spawn && std::this_thread::get_id() == *parent_thread;
      co_return;
    });
    *parent_inside_spawn = false;
    co_return;
  });
  ASSERT_TRUE(finishes(parent));
  // The parent assigns *child before it finishes, so after the assertion above *child holds the
  // spawned task.
  ASSERT_TRUE(finishes(*child));
  EXPECT_EQ(*child_ran_inline, false);
}

TEST(AsyncEventTest, WaitTimesOutUnsetAndReturnsAtOnceWhenSet) {
  AsyncEvent event;
  auto results = std::make_shared<std::vector<bool>>();
  Task unset = spawn([=](AbortToken) -> asio::awaitable<void> {
    // The 5 ms wait runs out before set() below, giving false.
    results->push_back(co_await AsyncEvent(event).wait_for(5ms));
  });
  ASSERT_TRUE(finishes(unset));
  event.set();
  EXPECT_TRUE(event.is_set());
  // The event is already set, so the one-hour wait must return true at once or finishes() gives
  // up; the result relies on a copy made inside the coroutine seeing set() made on the original.
  Task set = spawn([=](AbortToken) -> asio::awaitable<void> { results->push_back(co_await AsyncEvent(event).wait_for(1h)); });
  ASSERT_TRUE(finishes(set));
  EXPECT_EQ(*results, (std::vector<bool>{false, true}));
}

TEST(AsyncEventTest, SetFromAnotherThreadWakesEveryWaiter) {
  AsyncEvent event;
  auto woken = std::make_shared<std::atomic<int>>(0);
  auto waiting = std::make_shared<std::atomic<int>>(0);
  std::vector<Task> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(spawn([=](AbortToken) -> asio::awaitable<void> {
      ++*waiting;
      if (co_await AsyncEvent(event).wait_for(1h)) ++*woken;
    }));
  }
  // The counter rises just before each wait; a task that has not yet suspended when set() comes
  // still gets true, as with an event already set.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return *waiting == 3; }));
  // Set from the main thread of a running application.
  TestApp t;
  t.run_on_main([&] { event.set(); });
  for (const auto& task : tasks) ASSERT_TRUE(finishes(task));
  // All three waits returned true; none ran out.
  EXPECT_EQ(*woken, 3);
}

TEST(AsyncEventTest, AbortingAWaiterEndsItsWaitUnset) {
  AsyncEvent event;
  auto result = std::make_shared<std::optional<bool>>();
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  Task task = spawn([=](AbortToken) -> asio::awaitable<void> {
    *waiting = true;
    *result = co_await AsyncEvent(event).wait_for(1h);
  });
  // The flag is raised just before the wait, so the abort below meets a task at or inside its
  // wait.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return waiting->load(); }));
  task.abort();
  ASSERT_TRUE(finishes(task));
  // The result is false and not empty: the aborted wait returned a value instead of the coroutine
  // being dropped before the assignment.
  EXPECT_EQ(*result, false);
}

}  // namespace
}  // namespace quillon::framework
