#pragma once
// The file logger: the sink of every log record in the process.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quillon/support/result.hpp"

namespace quillon::utils::logger {

enum class LevelFilter { Off, Error, Warn, Info, Debug, Trace };

struct Stdout {};
// Lines go to "app.log" in `dir`.
struct Folder {
  std::filesystem::path dir;
};
using LogTarget = std::variant<Stdout, Folder>;

struct LoggerConfig {
  LevelFilter level = LevelFilter::Debug;
  std::vector<LogTarget> targets;
  // A log file larger than this is moved to "app.log.old" at start-up.
  std::uintmax_t max_file_size = 1048576;
};

LoggerConfig add_log_target(LoggerConfig config, std::vector<LogTarget> targets);

// Opens the targets (creating the folder, rotating an over-large app.log) and
// installs them as the logging facade's output. Once per process: a second
// call fails without touching any file.
Status init_logger(const LoggerConfig& config);

}  // namespace quillon::utils::logger
