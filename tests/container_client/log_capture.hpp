#pragma once
// Every log record of the test process, kept for assertions.
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace quillon::testing {

struct Record {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

// Installs the capturing output on first use; then returns the records so far.
std::vector<Record> log_records();
void clear_log_records();
// The messages of `target` at `level`, in order.
std::vector<std::string> messages(const std::string& target, spdlog::level::level_enum level);

}  // namespace quillon::testing
