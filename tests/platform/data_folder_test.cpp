/*
 * Exercises platform::own_data_folder, which either makes the calling process the owner of a data
 * folder or finds another owner. The owner keeps instance.lock and instance.socket in the folder.
 * A later call contacts it over that socket and waits up to its timeout for an answer. The owner
 * takes such a start from next_start, asks whether it wants to show, and confirms. The later call
 * then succeeds with an empty value instead of ownership.
 */
#include "quillon/platform/data_folder.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <set>
#include <thread>

#include "quillon/testing/harness.hpp"

namespace platform = quillon::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// An owner whose event loop is stuck: a later start is told so, and is no second owner.
TEST(DataFolder, AnOwnerThatDoesNotAnswerIsReportedAndNotJoined) {
  quillon::testing::ScratchDir scratch;
  // Two missing levels check that the call creates the whole folder path.
  const fs::path dir = scratch / "missing" / "app";
  auto owner = platform::own_data_folder(dir, 1s);
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->has_value());
  EXPECT_EQ(entries(dir), (std::set<std::string>{"instance.lock", "instance.socket"}));

  // Nothing serves the first owner's socket, so this call waits out its 100ms and reports
  // NoAnswer.
  const auto later = platform::own_data_folder(dir, 100ms);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, platform::DataFolderError::Kind::NoAnswer);
  EXPECT_EQ(later.error().text, "Another process owns the data folder " + dir.string() + " but does not answer");
}

TEST(DataFolder, AnOwnerHandsOverAndAFolderLetGoIsOwnedAtOnce) {
  quillon::testing::ScratchDir scratch;
  const fs::path dir = scratch / "app";
  bool asked = false;
  {
    auto owner = platform::own_data_folder(dir, 1s);
    ASSERT_TRUE(owner && owner->has_value());
    asio::io_context loop;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          auto start = co_await (*owner)->next_start();
          if (!start) co_return;
          asked = co_await start->asks_to_show(quillon::testing::wait_bound());
          co_await start->confirm();
        },
        asio::detached);
    // The owner's loop runs on its own thread because own_data_folder blocks the test thread until
    // it is answered.
    std::thread serving([&] { loop.run(); });
    const auto later = platform::own_data_folder(dir, quillon::testing::wait_bound());
    serving.join();
    ASSERT_TRUE(later) << later.error().text;
    // An empty value means the start was handed over to the owner: this call owns nothing.
    EXPECT_FALSE(later->has_value());
  }
  EXPECT_TRUE(asked);
  // The owner has gone and left its socket behind: the next one replaces it.
  ASSERT_TRUE(fs::is_socket(dir / "instance.socket"));
  const auto next = platform::own_data_folder(dir, 1s);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_TRUE(next->has_value());
}

}  // namespace
