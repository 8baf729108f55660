#pragma once
// Keeps what reaches the logging facade, for tests of the modules' log lines.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

namespace quillon::testing {

struct LogRecord {
  std::string target;
  spdlog::level::level_enum level;
  int line;  // 0 when the statement gave no source location
  std::string message;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records();
  // The records of one target, in order.
  std::vector<LogRecord> of(std::string_view target);
  void clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

// The process-wide capture: installed as the facade's only output on first
// use, with every level enabled, and kept to the end of the process.
CaptureSink& captured_log();
inline std::vector<LogRecord> log_records() { return captured_log().records(); }
inline void clear_log_records() { captured_log().clear(); }
// The messages of `target` at `level`, in order.
std::vector<std::string> messages(std::string_view target, spdlog::level::level_enum level);

// A capture beside whatever output the process has, at level debug (the
// shell's filter), while the object lives. Unlike the process-wide capture it
// leaves the output slot free, for tests that install the file logger.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CaptureSink& operator*() { return *sink_; }
  CaptureSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist_;
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

}  // namespace quillon::testing
