// Saves of a document file: written one at a time, never an older snapshot
// over a newer one.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quillon/platform/files.hpp"
#include "quillon/testing/harness.hpp"
#include "utils/document_file.hpp"

namespace {

namespace fs = std::filesystem;
using quillon::testing::read_file;
using quillon::utils::DocumentFile;

// Places are taken in order, so `newer` outranks `older`; writing `newer` first makes the later
// write of `older` a no-op that still returns true, and the file keeps "new".
TEST(DocumentFile, AnOlderSnapshotIsNotWrittenOverANewerOne) {
  quillon::testing::ScratchDir folder;
  DocumentFile file(folder / "doc.json");
  const auto older = file.take_place();
  const auto newer = file.take_place();
  ASSERT_TRUE(file.write(newer, "new"));
  ASSERT_TRUE(file.write(older, "old"));
  EXPECT_EQ(read_file(folder / "doc.json"), "new");
}

TEST(DocumentFile, AFailedWriteDoesNotCountAsWritten) {
  quillon::testing::ScratchDir folder;
  // The parent folder does not exist yet, so the first write fails.
  DocumentFile file(folder / "missing" / "doc.json");
  const auto older = file.take_place();
  const auto newer = file.take_place();
  EXPECT_FALSE(file.write(newer, "new"));
  fs::create_directory(folder / "missing");
  // Because the failed write of `newer` does not count as written, `older` is still allowed to
  // write once the folder exists.
  ASSERT_TRUE(file.write(older, "old"));
  EXPECT_EQ(read_file(folder / "missing" / "doc.json"), "old");
}

TEST(DocumentFile, SavesFromManyThreadsNeverOverlapAndTheLastTakenStays) {
  quillon::testing::ScratchDir folder;
  std::atomic<int> writing{0};
  std::atomic<bool> overlapped{false};
  // The write function counts writers in flight; any entry that finds another writer already
  // inside sets `overlapped`.
  DocumentFile file(folder / "doc.json", [&](const fs::path& path, std::string_view text) {
    if (writing.fetch_add(1) != 0) overlapped = true;
    auto written = quillon::platform::files::replace_file(path, text);
    writing.fetch_sub(1);
    return written;
  });
  // Each thread takes its place under one lock, as the document's owner
  // does, and writes after releasing it.
  std::mutex document;
  int version = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // Taking a place and raising `version` under one lock keeps place order equal to version
        // order, while the write after unlocking lets threads race.
        std::unique_lock lock(document);
        const auto place = file.take_place();
        const std::string text = std::to_string(++version);
        lock.unlock();
        ASSERT_TRUE(file.write(place, text));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  // 4 threads times 25 saves gives 100; the last place taken carries version 100, so that text
  // must be what stays.
  EXPECT_EQ(read_file(folder / "doc.json"), "100");
}

}  // namespace
