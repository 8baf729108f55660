#pragma once
// The preferences store (preferences.json) and the "preferences" plugin.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quillon/framework/app.hpp"
#include "quillon/support/result.hpp"
#include "utils/document_file.hpp"

namespace quillon::plugins::preferences {

struct PreferencesError {
  enum class Kind { FailedToSerialize, FailedToDeserialize, IOError };
  Kind kind;
  std::string text;             // the underlying error's text
  std::filesystem::path path;   // FailedToDeserialize: the file
  // The display text; for a parse failure only the path, not the reader's text.
  std::string message() const;
};

// The rejection value of a failed command: {"code": 2, "desc": message}.
framework::Json rejection(const PreferencesError& error);

class PreferencesStore {
 public:
  // `writer` puts the document on disk (see utils::DocumentFile).
  PreferencesStore(std::filesystem::path path, std::uint32_t version, std::map<std::string, std::string> user_data,
                   utils::DocumentFile::Writer writer = {});

  std::optional<std::string> get(const std::string& key) const;
  // Each change writes the whole document (version + 1) before it becomes
  // visible; on failure the store keeps its previous contents. Changes run
  // one at a time; readers are not held up by the write.
  Result<void, PreferencesError> set_item(const std::string& key, const std::string& value);
  Result<void, PreferencesError> remove_item(const std::string& key);
  Result<void, PreferencesError> clear();

 private:
  template <class Change>
  Result<void, PreferencesError> change(Change apply);

  std::mutex change_mutex_;  // held across a whole change, write included
  mutable std::mutex mutex_;  // guards the version and the map, never held across a write
  utils::DocumentFile file_;
  std::uint32_t version_;
  std::map<std::string, std::string> user_data_;
};

// Reads the file, creating it empty when missing; an empty file is a new store
// (version 1, no entries) and is left as it is.
Result<std::shared_ptr<PreferencesStore>, PreferencesError> open_preferences_store(const std::filesystem::path& path);
std::optional<std::string> get_preference(const PreferencesStore& store, const std::string& key);

void register_preferences_plugin(framework::Builder& builder, std::shared_ptr<PreferencesStore> store);

}  // namespace quillon::plugins::preferences
