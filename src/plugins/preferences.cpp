/*
 * Keeps key/value preferences in preferences.json and serves them to pages. open_preferences_store
 * reads and checks the file and builds a PreferencesStore, which answers reads from memory. For
 * each change the store copies the map, applies the change, writes the whole document with the
 * next version, and only then swaps the copy in. The plugin registers the same store with the app
 * and routes get, set, remove and clear commands to it, and rejection describes any failure.
 */
#include "plugins/preferences.hpp"

#include <variant>

#include "quillon/framework/plugin.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/support/json.hpp"
#include "quillon/support/log.hpp"
#include "quillon/support/record.hpp"

namespace quillon::plugins::preferences {
namespace {

constexpr std::string_view kLogTarget = "quillon::plugins::preferences";

PreferencesError io_error(std::string text) { return {PreferencesError::Kind::IOError, std::move(text), {}}; }

// Leftovers of an interrupted save are removed, each removal logged, only after the read and the
// UTF-8 check have both passed.
Result<std::string, PreferencesError> read_file(const std::filesystem::path& path) {
  auto text = platform::files::read_document(path);
  if (!text) return fail(io_error(std::move(text).error().text));
  if (!codec::valid_utf8(*text)) return fail(io_error("stream did not contain valid UTF-8"));
  for (const auto& leftover : platform::files::remove_replace_leftovers(path)) {
    QLOG_INFO(quillon::log::target(kLogTarget), "Removed {}, left by an interrupted save", leftover.string());
  }
  return std::move(text).value();
}

using UserData = std::map<std::string, std::string>;

// The document of preferences.json.
struct PreferencesData {
  std::uint32_t version = 0;
  UserData user_data;
};

struct UserDataForm {
  // Every value must be a string, or the whole map fails; a key given twice keeps its last value.
  Result<UserData> read(const json::Node& node) const {
    if (node.kind != json::Node::Kind::Object) return fail(json::invalid_type(node, "a map"));
    UserData out;
    for (const auto& [key, value] : node.members) {
      auto text = json::read_string(value);
      if (!text) return fail(text.error());
      out.insert_or_assign(key, std::move(*text));
    }
    return out;
  }
  // Keys are written in map order, so the document lists them sorted.
  void write(json::TextWriter& w, const UserData& data) const {
    w.open();
    for (const auto& [key, value] : data) {
      w.key(key);
      w.string(value);
    }
    w.close();
  }
};

constexpr auto kPreferencesData =
    json::record<PreferencesData>("PreferencesData", json::field("version", &PreferencesData::version),
                                  json::field<UserDataForm>("user_data", &PreferencesData::user_data));

// A serialization failure becomes FailedToSerialize carrying its text.
Result<std::string, PreferencesError> serialize(std::uint32_t version, const UserData& data) {
  auto text = kPreferencesData.text({version, data});
  if (!text) return fail(PreferencesError{PreferencesError::Kind::FailedToSerialize, std::move(text).error(), {}});
  return std::move(text).value();
}

}  // namespace

std::string PreferencesError::message() const {
  if (kind == Kind::FailedToDeserialize) return "Failed to parse preferences file: path: " + path.string();
  return text;
}

framework::Json rejection(const PreferencesError& error) {
  return framework::Json{{"code", 2}, {"desc", error.message()}};
}

PreferencesStore::PreferencesStore(std::filesystem::path path, std::uint32_t version,
                                   std::map<std::string, std::string> user_data, utils::DocumentFile::Writer writer)
    : file_(std::move(path), std::move(writer)), version_(version), user_data_(std::move(user_data)) {}

// The value is copied out under mutex_, so the caller keeps it whatever later changes do.
std::optional<std::string> PreferencesStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = user_data_.find(key);
  if (it == user_data_.end()) return std::nullopt;
  return it->second;
}

template <class Change>
Result<void, PreferencesError> PreferencesStore::change(Change apply) {
  std::lock_guard changing(change_mutex_);
  UserData data;
  std::uint32_t version = 0;
  {
    std::lock_guard lock(mutex_);
    data = user_data_;
    version = version_ + 1;  // wraps to 0
  }
  apply(data);
  auto text = serialize(version, data);
  if (!text) return fail(std::move(text).error());
  // Temporary file + rename: a crash mid-write leaves the old document whole.
  // Readers meanwhile get the previous contents, which are what the file holds.
  if (auto written = file_.write(file_.take_place(), *text); !written) return fail(io_error(written.error()));
  // Publishing the copy only after a successful write keeps memory and file in step.
  std::lock_guard lock(mutex_);
  user_data_ = std::move(data);
  version_ = version;
  return {};
}

Result<void, PreferencesError> PreferencesStore::set_item(const std::string& key, const std::string& value) {
  return change([&](auto& data) { data.insert_or_assign(key, value); });
}

Result<void, PreferencesError> PreferencesStore::remove_item(const std::string& key) {
  return change([&](auto& data) { data.erase(key); });
}

Result<void, PreferencesError> PreferencesStore::clear() {
  return change([](auto& data) { data.clear(); });
}

Result<std::shared_ptr<PreferencesStore>, PreferencesError> open_preferences_store(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return fail(std::move(text).error());
  // An empty file starts at version 1 with no entries, so the first change writes version 2.
  if (text->empty()) return std::make_shared<PreferencesStore>(path, 1, std::map<std::string, std::string>{});

  // Tree and record errors both become FailedToDeserialize with the reader's text and the path;
  // message() shows only the path.
  auto parse_failure = [&path](std::string source) {
    return fail(PreferencesError{PreferencesError::Kind::FailedToDeserialize, std::move(source), path});
  };
  auto tree = json::parse_tree(*text);
  if (!tree) return parse_failure(tree.error());
  auto read = kPreferencesData.read(*tree);
  if (!read) return parse_failure(read.error());
  return std::make_shared<PreferencesStore>(path, read->version, std::move(read->user_data));
}

std::optional<std::string> get_preference(const PreferencesStore& store, const std::string& key) {
  return store.get(key);
}

namespace {

using framework::Invoke;
using framework::Json;
using Store = std::shared_ptr<PreferencesStore>;
// What a command answers: a value, or the text of an argument error or the
// store's error.
using Answer = Result<Json, std::variant<std::string, PreferencesError>>;

// A successful change answers null.
Answer done(Result<void, PreferencesError> changed) {
  if (!changed) return fail(std::move(changed).error());
  return Json(nullptr);
}

Answer get_item(const Invoke& invoke, const Store& store) {
  auto key = framework::Args(invoke.message).get<std::string>("key");
  if (!key) return fail(key.error());
  auto value = get_preference(*store, *key);
  // A key that is not stored answers null.
  return value ? Json(*value) : Json(nullptr);
}

Answer set_item(const Invoke& invoke, const Store& store) {
  const framework::Args args(invoke.message);
  auto key = args.get<std::string>("key");
  if (!key) return fail(key.error());
  auto value = args.get<std::string>("value");
  if (!value) return fail(value.error());
  return done(store->set_item(*key, *value));
}

Answer remove_item(const Invoke& invoke, const Store& store) {
  auto key = framework::Args(invoke.message).get<std::string>("key");
  if (!key) return fail(key.error());
  return done(store->remove_item(*key));
}

class PreferencesPlugin final : public framework::NativePlugin {
 public:
  explicit PreferencesPlugin(Store store) : store_(std::move(store)) {}
  std::string name() const override { return "preferences"; }
  framework::Outcome<void> initialize(framework::App& app, const framework::Json&) override {
    // The app receives the same shared store that the commands use.
    app.manage(store_);
    return {};
  }
  void extend_api(Invoke invoke) override { commands_.dispatch(std::move(invoke), store_); }

 private:
  Store store_;
  // On the plugin's strand: changes are applied and written one at a time,
  // in call order, off the GTK thread, and a read queued behind them answers
  // what they wrote. A read with nothing before it answers where it arrives.
  const framework::Commands<Store> commands_ = {
      {"get_item", framework::on_strand_read(get_item)},
      {"set_item", framework::on_strand(set_item)},
      {"remove_item", framework::on_strand(remove_item)},
      {"clear", framework::on_strand([](const Invoke&, const Store& store) { return done(store->clear()); })},
  };
};

}  // namespace

// Takes a store opened beforehand; the plugin holds a shared reference to it.
void register_preferences_plugin(framework::Builder& builder, std::shared_ptr<PreferencesStore> store) {
  builder.plugin(std::make_unique<PreferencesPlugin>(std::move(store)));
}

}  // namespace quillon::plugins::preferences
