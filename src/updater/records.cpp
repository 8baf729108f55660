#include "updater/records.hpp"

#include "quillon/support/json.hpp"
#include "quillon/support/log.hpp"

namespace quillon::updater {

namespace {

using json::debug_string;
using json::quote;

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_string(*value) + ")" : "None";
}

std::string debug_bool(bool value) { return value ? "true" : "false"; }

std::string debug_text(const UpdatePayload& payload) {
  struct Visitor {
    std::string operator()(const PayloadEmpty&) const { return "Empty"; }
    std::string operator()(const PayloadError& e) const { return "Error(" + debug_string(e.error) + ")"; }
    std::string operator()(const PayloadProgress& p) const {
      return "Progress { downloaded: " + std::to_string(p.downloaded) + ", total: " + std::to_string(p.total) + " }";
    }
  };
  return std::visit(Visitor{}, payload);
}

framework::Json to_json(const UpdatePayload& payload) {
  struct Visitor {
    framework::Json operator()(const PayloadEmpty&) const { return "empty"; }
    framework::Json operator()(const PayloadError& e) const { return {{"error", e.error}}; }
    framework::Json operator()(const PayloadProgress& p) const {
      return {{"progress", {{"downloaded", p.downloaded}, {"total", p.total}}}};
    }
  };
  return std::visit(Visitor{}, payload);
}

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

std::string debug_text(const Update& u) {
  return "Update { desc: " + debug_optional(u.desc) + ", should_update: " + debug_bool(u.should_update) +
         ", version: " + debug_string(u.version) + ", current_version: " + debug_string(u.current_version) +
         ", date: " + debug_string(u.date) + ", target: " + debug_string(u.target) +
         ", extract_path: " + debug_string(u.extract_path.string()) + ", download_url: " + debug_string(u.download_url) +
         ", signature: " + debug_optional(u.signature) + ", with_elevated_task: " + debug_bool(u.with_elevated_task) +
         " }";
}

std::string json_text(const UpdateInfo& info) {
  return "{\"currentVersion\":" + quote(info.current_version) + ",\"version\":" + quote(info.version) +
         ",\"date\":" + quote(info.date) + ",\"desc\":" + quote(info.desc) + "}";
}


std::string debug_text(const UpdateStatus& status) {
  return "UpdateStatus { status: " + debug_string(status.status) + ", payload: " + debug_text(status.payload) + " }";
}

std::string json_text(const UpdateStatus& status) {
  return "{\"status\":" + quote(status.status) + ",\"payload\":" + json::dump_for_script(to_json(status.payload)) + "}";
}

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

std::string UpdaterError::debug() const {
  switch (kind) {
    case Kind::UnsupportedPlatform:
    case Kind::PubkeyButNoSignature:
    case Kind::UpToDate:
    case Kind::NoUpdaterEndpoints: return kind_name(kind);
    default: return std::string(kind_name(kind)) + "(" + debug_string(text) + ")";
  }
}

UpdaterResult<UpdateInfo> to_update_info(const Update& update) {
  if (!update.desc) return fail(make_error(UpdaterError::Kind::UndefinedError, "the update has no description"));
  return UpdateInfo{update.current_version, update.version, update.date, *update.desc};
}

void emit_update_status(framework::App& app, std::string status, UpdatePayload payload) {
  UpdateStatus record{std::move(status), std::move(payload)};
  if (log::enabled(spdlog::level::info)) {
    QLOG_INFO(log::target(kLogTarget), "Update status: {}", debug_text(record));
  }
  (void)app.emit_all(kStatusEvent, framework::JsonText{json_text(record)});
}

}  // namespace quillon::updater
