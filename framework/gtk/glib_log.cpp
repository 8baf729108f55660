/*
 * Routes GLib's structured log records into quillon::log. write_record, installed once as the
 * process's writer by route_glib_log, reads the domain, message and source location out of each
 * record's fields. It drops warnings while the calling thread is quieted, and debug or info
 * records that GLib's default writer would drop, then logs the rest under a target named by the
 * domain, or "GLib" without one. QuietGlibWarnings sets the thread-local flag for its lifetime and
 * restores the earlier value, so nested guards unwind correctly.
 */
#include "glib_log.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include <glib.h>

#include "quillon/support/log.hpp"

namespace quillon::framework::gtk {
namespace {

// Per thread, so a guard on one thread leaves warnings written on other threads as they are.
thread_local bool quiet_warnings = false;

// Checks from the most to the least severe bit, so a record carrying several level bits takes the
// most severe; debug and any unmatched flags fall to debug.
spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  if (flags & G_LOG_LEVEL_ERROR) return spdlog::level::critical;
  if (flags & G_LOG_LEVEL_CRITICAL) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (!text) return {};
  // A negative length marks a NUL-terminated value; otherwise the length bounds the text.
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const char* domain = nullptr;
  std::string_view message;
  const char* file = nullptr;
  const char* function = nullptr;
  int line = 0;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") {
      domain = static_cast<const char*>(fields[i].value);
    } else if (key == "MESSAGE") {
      message = field_text(fields[i]);
    } else if (key == "CODE_FILE" && fields[i].length < 0) {
      file = static_cast<const char*>(fields[i].value);
    } else if (key == "CODE_FUNC" && fields[i].length < 0) {
      function = static_cast<const char*>(fields[i].value);
    } else if (key == "CODE_LINE" && fields[i].length < 0) {
      // atoi gives 0 for text that is not a number.
      line = std::atoi(static_cast<const char*>(fields[i].value));
    }
  }
  if (quiet_warnings && (flags & G_LOG_LEVEL_WARNING)) return G_LOG_WRITER_HANDLED;
  // Debug and info records stay as quiet as GLib keeps them by default
  // (G_MESSAGES_DEBUG turns them on).
  if ((flags & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) && g_log_writer_default_would_drop(flags, domain)) {
    return G_LOG_WRITER_HANDLED;
  }
  const auto logger = quillon::log::target(domain ? domain : "GLib");
  logger->log(spdlog::source_loc{file ? file : "", file ? line : 0, function ? function : ""}, level_of(flags), "{}",
              message);
  // An error record aborts the process right after this returns.
  if (flags & G_LOG_LEVEL_ERROR) quillon::log::flush();
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

QuietGlibWarnings::QuietGlibWarnings() : was_quiet_(quiet_warnings) { quiet_warnings = true; }
QuietGlibWarnings::~QuietGlibWarnings() { quiet_warnings = was_quiet_; }

}  // namespace quillon::framework::gtk
