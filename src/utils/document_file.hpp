#pragma once
// A document kept whole in one file (preferences.json, windows.json). A save
// takes a snapshot of the document under the lock that guards it and writes
// the snapshot after releasing that lock, so nothing that only reads or
// changes the document waits for the disk. Writes never overlap and keep the
// order of the snapshots: an older snapshot is never written over a newer one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "quillon/support/result.hpp"

namespace quillon::utils {

class DocumentFile {
 public:
  // What puts the bytes on disk: platform::files::replace_file (temporary
  // file, flushed, renamed over the document), unless a test holds it up.
  using Writer = std::function<Status(const std::filesystem::path&, std::string_view)>;
  // A snapshot's place in the order of saves.
  using Place = std::uint64_t;

  explicit DocumentFile(std::filesystem::path path, Writer writer = {});

  // Taken under the document's lock, together with the snapshot.
  Place take_place();
  // Writes the snapshot of `place`, unless one taken later is written
  // already: the file then holds a document at least as new, and this is a
  // success. Waits only for a write under way. Called without the
  // document's lock.
  Status write(Place place, std::string_view text);

 private:
  const std::filesystem::path path_;
  const Writer writer_;
  std::mutex place_mutex_;
  Place last_place_ = 0;
  std::mutex write_mutex_;  // held across a write
  Place written_ = 0;
};

}  // namespace quillon::utils
