/*
 * Asks each configured update endpoint in turn for release metadata and turns the first usable
 * answer into an Update. Running kIdentityScript in the first window's page reads the signed-in
 * identity. When one is found, it is appended to every endpoint as a single query pair, and the
 * {{current_version}} and {{target}} placeholders are then filled in for each URL. Each reply body
 * is decoded by its Content-Type charset, parsed as JSON and passed to parse_remote_release, and
 * should_update compares the offered and running versions as semantic versions.
 */
#include "updater/check.hpp"

#include <algorithm>
#include <cctype>

#include "quillon/platform/paths.hpp"
#include "quillon/platform/socket_watch.hpp"
#include "quillon/support/http.hpp"
#include "quillon/support/log.hpp"
#include "quillon/support/semver.hpp"
#include "quillon/support/text_decoder.hpp"
#include "utils/script_executor.hpp"

namespace quillon::updater {

// A stored user decides the result alone: without a user_id it yields an empty object even when a
// token is also stored, and the token is read only when no user entry exists.
const char* const kIdentityScript = R"js(() => {
  const user = localStorage.getItem("user");
  if (user) {
    const parsed = JSON.parse(user);
    return parsed.user_id !== undefined ? { user_id: parsed.user_id } : {};
  }
  const token = localStorage.getItem("token");
  if (token) {
    return { token: token };
  }
  return {};
})js";

namespace {

using Kind = UpdaterError::Kind;

// One query pair appended to every endpoint, for example key user_id with value 42.
struct Identity {
  std::string key;
  std::string value;
};

UpdaterError remote(std::string text) { return make_error(Kind::RemoteMetadata, std::move(text)); }

// Lookups find nothing inside anything but an object.
const json::Value* member(const json::Value* value, const char* key) {
  // Because it takes a pointer, lookups can chain: member(member(x, a), b) is null when a is
  // missing.
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// Missing: none; a text: that text; anything else: the empty text.
std::optional<std::string> optional_text(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return value->is_string() ? value->get<std::string>() : std::string();
}

// A non-null user_id wins outright, so {"user_id": -3, "token": "t"} gives no identity at all
// while {"user_id": 42} gives user_id=42; a reply that is not JSON fails the whole check.
UpdaterResult<std::optional<Identity>> identity_from_reply(const std::string& text) {
  auto reply = json::parse(text);
  if (!reply) return fail(make_error(Kind::SerdeJson, reply.error()));
  const json::Value* user_id = member(&*reply, "user_id");
  if (user_id != nullptr && !user_id->is_null()) {
    // Only a non-negative integer written without fraction or exponent.
    if (!user_id->is_number_unsigned()) return std::optional<Identity>();
    return std::optional<Identity>(Identity{"user_id", std::to_string(user_id->get<std::uint64_t>())});
  }
  const json::Value* token = member(&*reply, "token");
  if (token != nullptr && token->is_string()) {
    return std::optional<Identity>(Identity{"token", token->get<std::string>()});
  }
  return std::optional<Identity>();
}

// No window means no identity. A script that cannot be started fails the check, while a page that
// stays silent past kIdentityWait only drops the identity.
asio::awaitable<UpdaterResult<std::optional<Identity>>> read_identity(framework::App& app) {
  const auto windows = app.windows();
  if (windows.empty()) co_return std::optional<Identity>();
  const auto logger = log::target(kLogTarget);
  auto reply = utils::script_executor::run_script(windows.front(), kIdentityScript);
  if (!reply) {
    QLOG_ERROR(logger, "Failed to execute script, error: {}", reply.error().message);
    co_return fail(make_error(Kind::Script, reply.error().message));
  }
  auto text = co_await reply->wait_for(kIdentityWait);
  if (!text) {
    QLOG_WARN(logger, "No identity from the page of window {} within {} seconds: checking without it",
              windows.front().label(), kIdentityWait.count());
    co_return std::optional<Identity>();
  }
  co_return identity_from_reply(*text);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which would be undefined behaviour.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  // Only spaces and tabs count as blanks, and an all-blank input gives an empty view.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The "charset" parameter of a Content-Type value, "" when absent.
std::string charset_of(std::string_view content_type) {
  // Parameters after the first ';' are scanned in order. The name is matched without regard to
  // case, while the value keeps its case and loses one pair of surrounding quotes, so text/html;
  // Charset = "UTF-8" gives UTF-8.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const auto next = content_type.find(';', pos + 1);
    const auto param = trim(content_type.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && lower(trim(param.substr(0, eq))) == "charset") {
      auto value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    pos = next;
  }
  return {};
}

// If either version fails to parse, the answer is no update; equal versions also give false, and
// only a strictly greater offer gives true.
bool should_update(const std::string& offered, const std::string& current) {
  const auto remote_version = semver::parse(offered);
  const auto current_version = semver::parse(current);
  return remote_version && current_version && semver::compare(*remote_version, *current_version) > 0;
}

}  // namespace

// version is preferred over name. With a platforms object, the target's entry supplies url,
// with_elevated_task and signature, and a top-level signature is dropped even when the entry has
// none; without that object, the top level supplies them.
UpdaterResult<RemoteRelease> parse_remote_release(const json::Value& reply, std::string_view target) {
  RemoteRelease release;
  if (const auto* version = member(&reply, "version")) {
    if (!version->is_string()) return fail(remote("Unable to extract `version` from remote server"));
    release.version = version->get<std::string>();
  } else if (const auto* name = member(&reply, "name")) {
    if (!name->is_string()) return fail(remote("Unable to extract `name` from remote server`"));
    release.version = name->get<std::string>();
  } else {
    return fail(remote("Release missing `name` and `version`"));
  }
  // Every leading 'v' is removed, so v1.2.0 and vv1.2.0 both become 1.2.0.
  release.version.erase(0, release.version.find_first_not_of('v'));

  const auto* date = member(&reply, "date");
  release.date = date != nullptr && date->is_string() ? date->get<std::string>() : "N/A";
  release.desc = optional_text(member(&reply, "desc"));
  release.signature = optional_text(member(&reply, "signature"));

  const json::Value* entry = &reply;
  if (const auto* platforms = member(&reply, "platforms")) {
    entry = member(platforms, std::string(target).c_str());
    if (entry == nullptr) return fail(remote("Platform not available"));
    release.signature = optional_text(member(entry, "signature"));
  }
  const auto* url = member(entry, "url");
  if (url == nullptr) return fail(remote("Release missing `url`"));
  if (!url->is_string()) return fail(remote("Unable to extract `url` from remote server`"));
  release.download_url = url->get<std::string>();
  const auto* elevated = member(entry, "with_elevated_task");
  // Only a JSON true counts; the string "true" leaves it false.
  release.with_elevated_task = elevated != nullptr && elevated->is_boolean() && elevated->get<bool>();
  return release;
}

asio::awaitable<UpdaterResult<Update>> check_for_update(framework::App app, CheckSettings settings) {
  auto identity = co_await read_identity(app);
  if (!identity) co_return fail(std::move(identity).error());
  // An identity failure is reported before a missing endpoint list is noticed.
  if (!settings.endpoints) co_return fail(make_error(Kind::NoUpdaterEndpoints));

  std::vector<std::string> urls;
  for (const auto& endpoint : *settings.endpoints) {
    if (!*identity) {
      urls.push_back(endpoint);
      continue;
    }
    auto url = http::append_query_pair(endpoint, (*identity)->key, (*identity)->value);
    if (!url) co_return fail(make_error(Kind::Builder, url.error()));
    urls.push_back(std::move(url).value());
  }
  if (urls.empty()) co_return fail(make_error(Kind::Builder, "Unable to check update, `url` is required."));

  // extract_path is the executable's folder, and failing to find it stops the check before any
  // request is made.
  const auto executable = platform::executable_path();
  if (!executable) co_return fail(make_error(Kind::Io, executable.error()));

  std::optional<UpdaterError> remembered;
  std::optional<RemoteRelease> release;
  for (auto url : urls) {
    replace_all(url, "{{current_version}}", settings.current_version);
    replace_all(url, "{{target}}", kUpdateTarget);
    http::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", http::kUserAgent}};
    request.total_timeout = std::chrono::seconds(30);
    request.watch_socket = platform::watch_socket;
    auto response = co_await http::get(std::move(request));
    // A transport failure ends the check at once rather than trying the next endpoint.
    if (!response) co_return fail(make_error(Kind::Network, response.error().message));
    const long status = response->head.status;
    // A status outside 2xx skips to the next endpoint, and of the 2xx statuses only 204 means up
    // to date.
    if (status < 200 || status > 299) continue;
    if (status == 204) co_return fail(make_error(Kind::UpToDate));
    const auto text = codec::decode_text(response->body, charset_of(response->head.content_type));
    auto reply = json::parse(text);
    if (!reply) co_return fail(make_error(Kind::SerdeJson, reply.error()));
    auto parsed = parse_remote_release(*reply, kUpdateTarget);
    // Metadata that fails to parse is remembered and the next endpoint is tried; a later success
    // clears it and stops the loop.
    if (parsed) {
      release = std::move(parsed).value();
      remembered.reset();
      break;
    }
    remembered = std::move(parsed).error();
  }
  // Reached only without a release, this reports the last metadata error as a network error; when
  // there is none, every endpoint answered outside 2xx.
  if (remembered) co_return fail(make_error(Kind::Network, remembered->display()));
  if (!release) {
    co_return fail(remote("Unable to extract update metadata from the remote server."));
  }

  Update update;
  update.desc = std::move(release->desc);
  // Computed before the version is moved out of the release below.
  update.should_update = should_update(release->version, settings.current_version);
  update.version = std::move(release->version);
  update.current_version = settings.current_version;
  update.date = std::move(release->date);
  update.target = std::string(kUpdateTarget);
  update.extract_path = executable->parent_path();
  update.download_url = std::move(release->download_url);
  update.signature = std::move(release->signature);
  update.with_elevated_task = release->with_elevated_task;
  co_return update;
}

}  // namespace quillon::updater
