#pragma once
// The updater's shared vocabulary: found updates, what pages see of them, the
// status events of a download, and the one error type of the updater.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillon/framework/app.hpp"
#include "quillon/support/result.hpp"

namespace quillon::updater {

inline constexpr std::string_view kLogTarget = "quillon::updater";
inline constexpr std::string_view kStatusEvent = "app://update-status";

struct Update {
  std::optional<std::string> desc;
  bool should_update = false;
  std::string version;
  std::string current_version;
  std::string date;
  std::string target;
  std::filesystem::path extract_path;
  std::string download_url;
  std::optional<std::string> signature;
  bool with_elevated_task = false;
};
std::string debug_text(const Update& update);

struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::string date;
  std::string desc;
};
// {"currentVersion":..,"version":..,"date":..,"desc":..}, compact, in this order.
std::string json_text(const UpdateInfo& info);

struct PayloadEmpty {};
struct PayloadError {
  std::string error;
};
struct PayloadProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};
using UpdatePayload = std::variant<PayloadEmpty, PayloadError, PayloadProgress>;

struct UpdateStatus {
  std::string status;  // "PENDING", "PROGRESS", "DONE" or "ERROR"
  UpdatePayload payload;
};
std::string debug_text(const UpdateStatus& status);
// Written with its members in declaration order, as pages receive it.
std::string json_text(const UpdateStatus& status);

struct UpdaterError {
  enum class Kind {
    Io,
    Zip,
    Semver,
    SerdeJson,
    Minisign,
    Base64,
    FromUtf8Error,
    Utf8,
    FrameworkApi,
    Script,
    Network,
    RemoteMetadata,
    Builder,
    UnsupportedPlatform,
    PubkeyButNoSignature,
    UpToDate,
    NoSuchWindow,
    NoSuchUpdate,
    NoUpdaterEndpoints,
    UndefinedError,
  };
  Kind kind;
  // The carried text; for a wrapped cause (Io to Script) the cause's own text.
  std::string text;

  std::string display() const;
  std::string debug() const;
};

inline UpdaterError make_error(UpdaterError::Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

template <class T>
using UpdaterResult = Result<T, UpdaterError>;

// Fails (UndefinedError) for an update without a description.
UpdaterResult<UpdateInfo> to_update_info(const Update& update);

// Logs the status at info level, then sends it to every window; a failed send
// is dropped.
void emit_update_status(framework::App& app, std::string status, UpdatePayload payload);

}  // namespace quillon::updater
