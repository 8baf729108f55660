#include "plugins/preferences.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <functional>

#include "quillon/framework/runtime.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/support/json.hpp"
#include "quillon/support/log.hpp"
#include "quillon/support/record.hpp"

namespace quillon::plugins::preferences {
namespace {

constexpr std::string_view kLogTarget = "quillon::plugins::preferences";

PreferencesError io_error(std::string text) { return {PreferencesError::Kind::IOError, std::move(text), {}}; }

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
                                   std::map<std::string, std::string> user_data)
    : path_(std::move(path)), version_(version), user_data_(std::move(user_data)) {}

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
  if (auto written = platform::files::replace_file(path_, *text); !written) return fail(io_error(written.error()));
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
  if (text->empty()) return std::make_shared<PreferencesStore>(path, 1, std::map<std::string, std::string>{});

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
// What a command answers: a value, or the store's error.
using Answer = Result<Json, PreferencesError>;
using Body = std::function<Answer(PreferencesStore&)>;

Answer done(Result<void, PreferencesError> changed) {
  if (!changed) return fail(std::move(changed).error());
  return Json(nullptr);
}

// The commands run off the GTK thread, on one strand of the runtime: changes
// are applied and written one at a time, in call order. A read asked for
// while changes wait is queued behind them, so it answers what they wrote;
// otherwise it answers at once.
class Commands : public std::enable_shared_from_this<Commands> {
 public:
  explicit Commands(std::shared_ptr<PreferencesStore> store) : store_(std::move(store)) {}

  void queue(framework::Resolver resolver, Body body) {
    waiting_.fetch_add(1);
    asio::post(strand_, [self = shared_from_this(), resolver = std::move(resolver), body = std::move(body)] {
      self->run(resolver, body);
      self->waiting_.fetch_sub(1);
    });
  }

  void read(framework::Resolver resolver, Body body) {
    if (waiting_.load() != 0) return queue(std::move(resolver), std::move(body));
    run(resolver, body);
  }

 private:
  // On the strand, no bridge is left to turn an exception into a rejection.
  void run(const framework::Resolver& resolver, const Body& body) {
    try {
      resolver.answer(body(*store_));
    } catch (const std::exception& e) {
      QLOG_ERROR(quillon::log::target(kLogTarget), "A preferences command threw: {}", e.what());
      resolver.reject(std::string(e.what()));
    }
  }

  std::shared_ptr<PreferencesStore> store_;
  asio::strand<asio::thread_pool::executor_type> strand_ = asio::make_strand(framework::runtime().get_executor());
  std::atomic<std::size_t> waiting_{0};  // bodies queued and not yet run
};

void get_item(Invoke invoke, Commands& commands) {
  auto key = framework::arg_string(invoke.message, "key");
  if (!key) return invoke.resolver.reject(key.error());
  commands.read(invoke.resolver, [key = std::move(*key)](PreferencesStore& store) -> Answer {
    auto value = get_preference(store, key);
    return value ? Json(*value) : Json(nullptr);
  });
}

void set_item(Invoke invoke, Commands& commands) {
  auto key = framework::arg_string(invoke.message, "key");
  if (!key) return invoke.resolver.reject(key.error());
  auto value = framework::arg_string(invoke.message, "value");
  if (!value) return invoke.resolver.reject(value.error());
  commands.queue(invoke.resolver, [key = std::move(*key), value = std::move(*value)](PreferencesStore& store) {
    return done(store.set_item(key, value));
  });
}

void remove_item(Invoke invoke, Commands& commands) {
  auto key = framework::arg_string(invoke.message, "key");
  if (!key) return invoke.resolver.reject(key.error());
  commands.queue(invoke.resolver,
                 [key = std::move(*key)](PreferencesStore& store) { return done(store.remove_item(key)); });
}

const framework::CommandTable<void(Invoke, Commands&)> kCommands = {
    {"get_item", get_item},
    {"set_item", set_item},
    {"remove_item", remove_item},
    {"clear",
     [](Invoke invoke, Commands& commands) {
       commands.queue(invoke.resolver, [](PreferencesStore& store) { return done(store.clear()); });
     }},
};

void handle_preferences_invoke(Commands& commands, Invoke invoke) {
  kCommands.dispatch(std::move(invoke), commands);
}

class PreferencesPlugin final : public framework::NativePlugin {
 public:
  explicit PreferencesPlugin(std::shared_ptr<PreferencesStore> store)
      : store_(store), commands_(std::make_shared<Commands>(std::move(store))) {}
  std::string name() const override { return "preferences"; }
  framework::Res<void> initialize(framework::App& app, const framework::Json&) override {
    app.manage(store_);
    return {};
  }
  void extend_api(framework::Invoke invoke) override { handle_preferences_invoke(*commands_, std::move(invoke)); }

 private:
  std::shared_ptr<PreferencesStore> store_;
  std::shared_ptr<Commands> commands_;
};

}  // namespace

void register_preferences_plugin(framework::Builder& builder, std::shared_ptr<PreferencesStore> store) {
  builder.plugin(std::make_unique<PreferencesPlugin>(std::move(store)));
}

}  // namespace quillon::plugins::preferences
