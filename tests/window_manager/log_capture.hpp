#pragma once
// Collects the records of one log target for the assertions of a test.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "quillon/support/log.hpp"

namespace quillon::plugins::window_manager::testing {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string message;
};

class LogCapture {
 public:
  // Starts collecting the window manager's records (earlier ones are dropped).
  LogCapture();
  ~LogCapture();
  std::vector<LogRecord> records() const;
  // Messages that start with `prefix`.
  std::vector<std::string> messages(const std::string& prefix) const;
};

}  // namespace quillon::plugins::window_manager::testing
