// preferences.json as opened at start-up: a store that opens keeps every entry
// through a change and a second opening.
#include <fstream>

#include "common.hpp"
#include "plugins/preferences.hpp"
#include "quillon/support/json.hpp"

using namespace quillon;
using namespace quillon::plugins::preferences;

namespace {

// The entries the reader should have taken: user_data by name or as the
// second item of the array form, later duplicates winning.
json::Value expected_entries(std::string_view text) {
  const auto tree = json::parse_tree(text);
  if (!tree) return json::Value::object();
  const json::Value value = json::to_value(*tree);
  if (value.is_array()) return value.size() > 1 ? value[1] : json::Value::object();
  return value.value("user_data", json::Value::object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto path = fuzz::scratch_dir() / "preferences.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));

  const auto store = open_preferences_store(path);
  if (!store) return 0;
  FUZZ_CHECK((*store)->set_item("fuzz.key", "fuzz.value").has_value());
  const auto reopened = open_preferences_store(path);
  FUZZ_CHECK(reopened.has_value());
  FUZZ_CHECK((*reopened)->get("fuzz.key") == std::optional<std::string>("fuzz.value"));
  const json::Value expected = expected_entries(text);
  for (const auto& [key, value] : expected.items()) {
    if (key == "fuzz.key") continue;
    FUZZ_CHECK(value.is_string());
    FUZZ_CHECK((*reopened)->get(key) == value.get<std::string>());
  }
  return 0;
}
