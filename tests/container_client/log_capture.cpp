/*
 * Keeps every spdlog record of the test process in memory so tests can assert on log output. One
 * `CaptureSink` is installed as the log output, with the maximum level set to trace, on the first
 * call to any accessor. The accessors then copy or clear its records.
 */
#include "log_capture.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "quillon/support/log.hpp"

namespace quillon::testing {
namespace {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  // base_sink calls this with its `mutex_` already held, so no lock is taken here. `records()` and
  // `clear()` lock that same mutex.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

CaptureSink& sink() {
  // A function-local static is initialised once, even when several threads call it together. The
  // sink is therefore installed exactly once.
  static const auto instance = [] {
    auto capture = std::make_shared<CaptureSink>();
    log::install_output(capture);
    // Trace is the lowest level, so debug lines such as "Send msg" reach the sink.
    log::set_max_level(spdlog::level::trace);
    return capture;
  }();
  return *instance;
}

}  // namespace

std::vector<Record> log_records() { return sink().records(); }
void clear_log_records() { sink().clear(); }

std::vector<std::string> messages(const std::string& target, spdlog::level::level_enum level) {
  std::vector<std::string> out;
  for (const auto& record : log_records()) {
    if (record.target == target && record.level == level) out.push_back(record.message);
  }
  return out;
}

}  // namespace quillon::testing
