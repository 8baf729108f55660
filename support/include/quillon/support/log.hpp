#pragma once
// The process-wide logging facade. Every module logs through a named logger
// (the target, e.g. "quillon::updater"); all loggers share one sink set, which
// stays empty (nothing is logged anywhere) until the file logger installs its
// output. GLib/GTK/WebKit records are routed here as well.
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace quillon::log {

// The logger of a target, created on first use. Thread-safe.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// The shared sink that every logger writes to.
std::shared_ptr<spdlog::sinks::sink> shared_sink();

// Adds an output to the shared sink. Returns false when an output was already
// installed through install_output (a logger is installed once per process).
bool install_output(std::shared_ptr<spdlog::sinks::sink> output);

// The facade's maximum level: records above it are dropped by every logger.
void set_max_level(spdlog::level::level_enum level);
spdlog::level::level_enum max_level();
inline bool enabled(spdlog::level::level_enum level) { return level >= max_level(); }

// Flushes every output (before the process exits on purpose).
void flush();

}  // namespace quillon::log

// Logging statements carry their source line into the record.
#define QLOG(logger, level, ...) \
  (logger)->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, __VA_ARGS__)
#define QLOG_TRACE(logger, ...) QLOG(logger, spdlog::level::trace, __VA_ARGS__)
#define QLOG_DEBUG(logger, ...) QLOG(logger, spdlog::level::debug, __VA_ARGS__)
#define QLOG_INFO(logger, ...) QLOG(logger, spdlog::level::info, __VA_ARGS__)
#define QLOG_WARN(logger, ...) QLOG(logger, spdlog::level::warn, __VA_ARGS__)
#define QLOG_ERROR(logger, ...) QLOG(logger, spdlog::level::err, __VA_ARGS__)
