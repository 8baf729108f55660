#pragma once
// The window manager's records, for the assertions of a test.
#include <string>
#include <utility>
#include <vector>

#include "quillon/testing/log_capture.hpp"

namespace quillon::plugins::window_manager::testing {

class LogCapture {
 public:
  // Starts collecting the window manager's records (earlier ones are dropped).
  LogCapture() { quillon::testing::clear_log_records(); }
  ~LogCapture() { quillon::testing::clear_log_records(); }
  std::vector<quillon::testing::LogRecord> records() const {
    return quillon::testing::captured_log().of("quillon::plugins::window_manger");
  }
  // Messages that start with `prefix`.
  std::vector<std::string> messages(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& record : records()) {
      if (record.message.starts_with(prefix)) out.push_back(std::move(record.message));
    }
    return out;
  }
};

}  // namespace quillon::plugins::window_manager::testing
