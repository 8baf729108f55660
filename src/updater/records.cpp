/*
 * Describes each updater record once as a json::record field list, and derives from it both the
 * debug text for logs and the compact JSON that pages receive. The payload variant needs its own
 * form, PayloadForm, which maps each alternative to a JSON value and to a debug text.
 * UpdaterError's user-facing and debug texts are chosen here by its kind. emit_update_status joins
 * these: it builds an UpdateStatus, logs it, and broadcasts its JSON on the status event.
 */
#include "updater/records.hpp"

#include "quillon/support/json.hpp"
#include "quillon/support/record.hpp"
#include "quillon/support/log.hpp"

namespace quillon::updater {

namespace {

// A path as its text.
struct PathForm {
  // Gives extract_path its debug text: the path's string, quoted like any text field.
  std::string debug(const std::filesystem::path& path) const { return json::debug_string(path.string()); }
};

constexpr auto kUpdate = json::record<Update>(
    "Update", json::field("desc", &Update::desc), json::field("should_update", &Update::should_update),
    json::field("version", &Update::version), json::field("current_version", &Update::current_version),
    json::field("date", &Update::date), json::field("target", &Update::target),
    json::field<PathForm>("extract_path", &Update::extract_path), json::field("download_url", &Update::download_url),
    json::field("signature", &Update::signature), json::field("with_elevated_task", &Update::with_elevated_task));

// Pages see the camelCase key currentVersion, not the member name, so renaming the member leaves
// the event text as it is.
constexpr auto kUpdateInfo = json::record<UpdateInfo>(
    "UpdateInfo", json::field("currentVersion", &UpdateInfo::current_version),
    json::field("version", &UpdateInfo::version), json::field("date", &UpdateInfo::date),
    json::field("desc", &UpdateInfo::desc));

constexpr auto kProgress = json::record<PayloadProgress>("Progress", json::field("downloaded", &PayloadProgress::downloaded),
                                                         json::field("total", &PayloadProgress::total));

// Gives the variant the tagged shape pages read: a bare "empty" string for PayloadEmpty, else a
// one-key object named after the alternative.
struct PayloadForm {
  json::Value value(const UpdatePayload& payload) const {
    struct Visitor {
      json::Value operator()(const PayloadEmpty&) const { return "empty"; }
      // For example PayloadError{"timeout"} becomes {"error":"timeout"}, and a progress payload
      // nests the kProgress record under "progress".
      json::Value operator()(const PayloadError& e) const { return {{"error", e.error}}; }
      json::Value operator()(const PayloadProgress& p) const { return {{"progress", kProgress.value(p)}}; }
    };
    return std::visit(Visitor{}, payload);
  }
  // The payload's JSON is spliced in raw, so the status text carries it as an object rather than
  // as a quoted string.
  void write(json::TextWriter& w, const UpdatePayload& payload) const { w.raw(json::dump_for_script(value(payload))); }
  std::string debug(const UpdatePayload& payload) const {
    struct Visitor {
      // Debug text uses the alternative's name, e.g. Error("timeout"), rather than the JSON keys.
      std::string operator()(const PayloadEmpty&) const { return "Empty"; }
      std::string operator()(const PayloadError& e) const { return "Error(" + json::debug_string(e.error) + ")"; }
      std::string operator()(const PayloadProgress& p) const { return kProgress.debug(p); }
    };
    return std::visit(Visitor{}, payload);
  }
};

// A download step thus reads as
// {"status":"PROGRESS","payload":{"progress":{"downloaded":1024,"total":4096}}}.
constexpr auto kUpdateStatus = json::record<UpdateStatus>("UpdateStatus", json::field("status", &UpdateStatus::status),
                                                          json::field<PayloadForm>("payload", &UpdateStatus::payload));

// The text as written: these records carry texts that the shell read as
// UTF-8 or made itself, so there is nothing to refuse.
template <class Record, class T>
std::string compact_text(const Record& record, const T& value) {
  json::TextWriter w;
  record.write(w, value);
  return std::move(w).text();
}

// The texts are the enumerator names; debug() prints them, so they appear in logs exactly as
// written here.
const char* kind_name(UpdaterError::Kind kind) {
  using K = UpdaterError::Kind;
  switch (kind) {
    case K::Io: return "Io";
    case K::Zip: return "Zip";
    case K::Semver: return "Semver";
    case K::SerdeJson: return "SerdeJson";
    case K::Minisign: return "Minisign";
    case K::Base64: return "Base64";
    case K::FromUtf8Error: return "FromUtf8Error";
    case K::Utf8: return "Utf8";
    case K::FrameworkApi: return "FrameworkApi";
    case K::Script: return "Script";
    case K::Network: return "Network";
    case K::RemoteMetadata: return "RemoteMetadata";
    case K::Builder: return "Builder";
    case K::UnsupportedPlatform: return "UnsupportedPlatform";
    case K::PubkeyButNoSignature: return "PubkeyButNoSignature";
    case K::UpToDate: return "UpToDate";
    case K::NoSuchWindow: return "NoSuchWindow";
    case K::NoSuchUpdate: return "NoSuchUpdate";
    case K::NoUpdaterEndpoints: return "NoUpdaterEndpoints";
    case K::UndefinedError: return "UndefinedError";
  }
  return "";
}

}  // namespace

std::string debug_text(const Update& update) { return kUpdate.debug(update); }

std::string json_text(const UpdateInfo& info) { return compact_text(kUpdateInfo, info); }

std::string debug_text(const UpdateStatus& status) { return kUpdateStatus.debug(status); }

std::string json_text(const UpdateStatus& status) { return compact_text(kUpdateStatus, status); }

// Io, Zip and the two UTF-8 kinds show their cause's text bare, other wrapped kinds prefix it with
// the stage that failed, and UnsupportedPlatform, PubkeyButNoSignature, UpToDate and
// NoUpdaterEndpoints show a fixed message that ignores text.
std::string UpdaterError::display() const {
  switch (kind) {
    case Kind::Io:
    case Kind::Zip:
    case Kind::FromUtf8Error:
    case Kind::Utf8: return text;
    case Kind::Semver: return "Unable to compare version: " + text;
    case Kind::SerdeJson: return "JSON error: " + text;
    case Kind::Minisign: return "Verify signature error: " + text;
    case Kind::Base64: return "Signature decoding error: " + text;
    case Kind::FrameworkApi: return "Framework API error: " + text;
    case Kind::Script: return "Script error: " + text;
    case Kind::Network: return "Network error: " + text;
    case Kind::RemoteMetadata: return "Remote JSON error: " + text;
    case Kind::Builder: return "Unable to prepare the updater: " + text;
    case Kind::UnsupportedPlatform: return "Unsuported operating system or platform";
    case Kind::PubkeyButNoSignature: return "Signature not available but public key provided, skipping update";
    case Kind::UpToDate: return "No updates available";
    case Kind::NoSuchWindow: return "No such window: label: " + text;
    case Kind::NoSuchUpdate: return "No such update: version: " + text;
    case Kind::NoUpdaterEndpoints: return "No updater endpoints";
    case Kind::UndefinedError: return "Undefined error: " + text;
  }
  return text;
}

// The same four fixed-message kinds print their bare name; every other kind adds its quoted text,
// e.g. Network("timed out").
std::string UpdaterError::debug() const {
  switch (kind) {
    case Kind::UnsupportedPlatform:
    case Kind::PubkeyButNoSignature:
    case Kind::UpToDate:
    case Kind::NoUpdaterEndpoints: return kind_name(kind);
    default: return std::string(kind_name(kind)) + "(" + json::debug_string(text) + ")";
  }
}

UpdaterResult<UpdateInfo> to_update_info(const Update& update) {
  // desc is the only field of UpdateInfo that Update holds as optional, so a missing description
  // is the one way this fails.
  if (!update.desc) return fail(make_error(UpdaterError::Kind::UndefinedError, "the update has no description"));
  return UpdateInfo{update.current_version, update.version, update.date, *update.desc};
}

void emit_update_status(framework::App& app, std::string status, UpdatePayload payload) {
  UpdateStatus record{std::move(status), std::move(payload)};
  // The debug text is built only when info lines are enabled, so quiet runs skip formatting each
  // progress record.
  if (log::enabled(spdlog::level::info)) {
    QLOG_INFO(log::target(kLogTarget), "Update status: {}", debug_text(record));
  }
  (void)app.emit_all(kStatusEvent, framework::JsonText{json_text(record)});
}

}  // namespace quillon::updater
