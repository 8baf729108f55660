/*
 * Tests the preferences store against one JSON file in a scratch directory. Opening reads the
 * file, or creates it if it is missing. Each change rewrites the whole file as
 * {"version":N,"user_data":{...}}, with N one above the last version, and get_preference reads
 * values back from memory. The fixture opens every store on the same path, so a reopen sees what
 * earlier writes left. The cases cover which documents open, which are refused with their bytes
 * untouched, which files are I/O errors, and how links, leftover partial files, concurrent writers
 * and failed writes behave.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "plugins/preferences.hpp"
#include "quillon/testing/harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillon::plugins::preferences;
using quillon::testing::read_file;
using quillon::testing::write_file;

class PreferencesStoreTest : public ::testing::Test {
 protected:
  // Reports an open failure without aborting and returns null, so the caller's ASSERT_TRUE(store)
  // is what stops the test.
  std::shared_ptr<PreferencesStore> open() {
    auto store = open_preferences_store(path_);
    if (!store) ADD_FAILURE() << store.error().message();
    return store ? std::move(store).value() : nullptr;
  }
  quillon::testing::ScratchDir temp_;
  // Declared after temp_, so the scratch directory already exists when this initializer reads its
  // path.
  fs::path path_ = temp_.path() / "preferences.json";
};

TEST_F(PreferencesStoreTest, FirstStartCreatesAnEmptyFileThatStaysEmpty) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(fs::exists(path_));
  // A size of 0 shows that opening wrote nothing, not even an empty document.
  EXPECT_EQ(fs::file_size(path_), 0u);
  EXPECT_EQ(get_preference(*store, "a"), std::nullopt);
  // Reopening the empty file does not rewrite it either.
  ASSERT_TRUE(open());
  EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(PreferencesStoreTest, EveryChangeRewritesTheFileWithTheNextVersion) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_item("a", "1"));
  // An empty file gives version 2 on the first change, the same result that
  // {"version":1,"user_data":{}} gives in AcceptedDocuments.
  EXPECT_EQ(read_file(path_), R"({"version":2,"user_data":{"a":"1"}})");
  EXPECT_EQ(get_preference(*store, "a"), "1");

  ASSERT_TRUE(store->set_item("b", "x\"\n\u00e9"));
  // The quote and the newline are written as JSON escapes, while é stays as raw UTF-8 bytes.
  EXPECT_EQ(read_file(path_), "{\"version\":3,\"user_data\":{\"a\":\"1\",\"b\":\"x\\\"\\n\u00e9\"}}");

  // Removing an absent key and clearing still count as changes.
  ASSERT_TRUE(store->remove_item("absent"));
  EXPECT_EQ(read_file(path_), "{\"version\":4,\"user_data\":{\"a\":\"1\",\"b\":\"x\\\"\\n\u00e9\"}}");
  ASSERT_TRUE(store->remove_item("a"));
  EXPECT_EQ(get_preference(*store, "a"), std::nullopt);
  ASSERT_TRUE(store->clear());
  // The versions here are 5 for remove_item("a") and 6 for this clear.
  EXPECT_EQ(read_file(path_), R"({"version":6,"user_data":{}})");
  ASSERT_TRUE(store->clear());
  EXPECT_EQ(read_file(path_), R"({"version":7,"user_data":{}})");

  // What was written reads back.
  write_file(path_, "");
  // The file was emptied behind the store's back. The store still writes from its in-memory
  // version, giving 8, so emptying the file does not reset the count. The reopen then reads 8, and
  // the next write gives 9.
  ASSERT_TRUE(store->set_item("k", "v"));
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(get_preference(*reopened, "k"), "v");
  ASSERT_TRUE(reopened->set_item("k", "w"));
  EXPECT_EQ(read_file(path_), R"({"version":9,"user_data":{"k":"w"}})");
}

TEST_F(PreferencesStoreTest, AcceptedDocuments) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
    const char* after_set;  // the file after set_item("n", "1")
  };
  // Key order does not matter, a two-element array [version, user_data] is accepted, and
  // whitespace around the document is allowed. The largest 32-bit version, 4294967295, becomes 0
  // on the next change.
  const Case cases[] = {
      // An unknown field is kept until the next change.
      {R"({"version":5,"user_data":{"k":"v"},"extra":[1]})", "k", "v", R"({"version":6,"user_data":{"k":"v","n":"1"}})"},
      {R"({"user_data":{"k":"v"},"version":5})", "k", "v", R"({"version":6,"user_data":{"k":"v","n":"1"}})"},
      {R"([7,{"k":"v"}])", "k", "v", R"({"version":8,"user_data":{"k":"v","n":"1"}})"},
      {" \n{\"version\":1,\"user_data\":{}}\n", "k", nullptr, R"({"version":2,"user_data":{"n":"1"}})"},
      {R"({"version":4294967295,"user_data":{}})", "k", nullptr, R"({"version":0,"user_data":{"n":"1"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path_, c.text);
    auto store = open();
    ASSERT_TRUE(store);
    // Opening never rewrites an accepted file, even in array form or with an unknown field. The
    // normalized object appears only with the first change.
    EXPECT_EQ(read_file(path_), c.text);
    EXPECT_EQ(get_preference(*store, c.key), c.value ? std::optional<std::string>(c.value) : std::nullopt);
    ASSERT_TRUE(store->set_item("n", "1"));
    EXPECT_EQ(read_file(path_), c.after_set);
  }
}

TEST_F(PreferencesStoreTest, RefusedDocumentsKeepTheirBytes) {
  // These are refused: a missing field, a duplicate key, a version below 0 or above 4294967295, a
  // non-string value, a user_data that is not an object, a one-element array, trailing text, a
  // truncated document, and whitespace only. An empty file is accepted, but "\n" is refused.
  const char* cases[] = {
      R"({"version":1})",
      R"({"user_data":{}})",
      R"({"version":1,"version":2,"user_data":{}})",
      R"({"version":-1,"user_data":{}})",
      R"({"version":4294967296,"user_data":{}})",
      R"({"version":1,"user_data":{"k":1}})",
      R"({"version":1,"user_data":[]})",
      R"([1])",
      R"("text")",
      R"({"version":1,"user_data":{}} trailing)",
      R"({"version":1,)",
      "\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    write_file(path_, text);
    auto store = open_preferences_store(path_);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, PreferencesError::Kind::FailedToDeserialize);
    // The message names only the path and carries no parser detail.
    EXPECT_EQ(store.error().message(), "Failed to parse preferences file: path: " + path_.string());
    EXPECT_EQ(read_file(path_), text);
  }
}

TEST_F(PreferencesStoreTest, UnreadableFilesAreIoErrors) {
  // A string byte that is not valid UTF-8 is an IOError, not FailedToDeserialize.
  write_file(path_, "{\"version\":1,\"user_data\":{\"k\":\"\xff\"}}");
  auto invalid_utf8 = open_preferences_store(path_);
  ASSERT_FALSE(invalid_utf8);
  EXPECT_EQ(invalid_utf8.error().kind, PreferencesError::Kind::IOError);

  fs::remove(path_);
  fs::create_directory(path_);
  auto directory = open_preferences_store(path_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, PreferencesError::Kind::IOError);
  EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
}

TEST_F(PreferencesStoreTest, AFifoIsRefusedAtOnceAndLeftInPlace) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  auto store = open_preferences_store(path_);  // nothing writes to the FIFO: a read would wait for ever
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, PreferencesError::Kind::IOError);
  EXPECT_EQ(store.error().message(), path_.string() + " is not a regular file (a FIFO)");
  // The FIFO is neither removed nor replaced by a regular file.
  EXPECT_EQ(fs::status(path_).type(), fs::file_type::fifo);
}

TEST_F(PreferencesStoreTest, ALinkedFileIsChangedThroughTheLink) {
  write_file(temp_.path() / "synced" / "prefs.json", R"({"version":1,"user_data":{}})");
  // The relative link target resolves from path_'s directory, giving temp_/synced/prefs.json.
  fs::create_symlink("synced/prefs.json", path_);
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_item("a", "1"));
  // The write lands in the link's target, and path_ stays a symlink.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(read_file(temp_.path() / "synced" / "prefs.json"), R"({"version":2,"user_data":{"a":"1"}})");
}

TEST_F(PreferencesStoreTest, OpeningRemovesWhatInterruptedSavesLeft) {
  write_file(path_, R"({"version":4,"user_data":{}})");
  // A leftover is named "." plus the file name plus ".partial-" plus a suffix. Only the ones
  // belonging to preferences.json are removed, and the valid file itself is left unchanged.
  write_file(temp_.path() / ".preferences.json.partial-x1Y2z3", R"({"version":5,"us)");
  write_file(temp_.path() / ".windows.json.partial-x1Y2z3", "not ours to remove here");
  ASSERT_TRUE(open());
  EXPECT_FALSE(fs::exists(temp_.path() / ".preferences.json.partial-x1Y2z3"));
  EXPECT_TRUE(fs::exists(temp_.path() / ".windows.json.partial-x1Y2z3"));
  EXPECT_EQ(read_file(path_), R"({"version":4,"user_data":{}})");
}

TEST_F(PreferencesStoreTest, AReaderNeverSeesAChangeBeforeTheFileHoldsIt) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_item("k", "0"));
  constexpr int kChanges = 50;
  std::thread writer([&] {
    // ASSERT_TRUE inside this void lambda returns from the lambda only, not from the test.
    for (int i = 1; i <= kChanges; ++i) ASSERT_TRUE(store->set_item("k", std::to_string(i)));
  });
  // The value read first, the file after it: the file is never behind.
  int seen = 0;
  while (seen < kChanges) {
    // value() cannot throw here, because k was set before the writer started.
    seen = std::stoi(get_preference(*store, "k").value());
    const auto document = nlohmann::json::parse(read_file(path_));
    // The file is read after the in-memory value, so it must hold at least that number; a smaller
    // number would mean memory changed before the file.
    ASSERT_GE(std::stoi(document["user_data"]["k"].get<std::string>()), seen);
  }
  writer.join();
}

TEST_F(PreferencesStoreTest, ChangesFromManyThreadsAreEachWritten) {
  auto store = open();
  ASSERT_TRUE(store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(store->set_item(std::to_string(t) + "." + std::to_string(i), "v"));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto document = nlohmann::json::parse(read_file(path_));
  // There were 40 changes starting from version 1, so 41 shows that no write was lost or merged.
  EXPECT_EQ(document["version"], 41);
  EXPECT_EQ(document["user_data"].size(), 40u);
}

TEST_F(PreferencesStoreTest, AFailedWriteKeepsTheStoreAsItWas) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_item("a", "1"));
  // The directory is gone: the new document cannot be written.
  fs::remove_all(temp_.path());
  auto failed = store->set_item("a", "2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, PreferencesError::Kind::IOError);
  // The failed change leaves the in-memory value as it was.
  EXPECT_EQ(get_preference(*store, "a"), "1");
  // rejection turns the error into {"code":2,"desc":message}.
  EXPECT_EQ(rejection(failed.error()), (quillon::json::Value{{"code", 2}, {"desc", failed.error().message()}}));

  // The next successful change carries on from the kept version.
  fs::create_directories(temp_.path());
  ASSERT_TRUE(store->remove_item("a"));
  // The versions run 2 for "a"=1, nothing for the failed write, then 3, so a failed change uses up
  // no version.
  EXPECT_EQ(read_file(path_), R"({"version":3,"user_data":{}})");
}

}  // namespace
