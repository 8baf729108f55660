#pragma once
// Records what reaches the logging facade, for tests of the modules' log lines.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "quillon/support/log.hpp"

namespace quillon::shell_test {

struct Record {
  std::string target;
  spdlog::level::level_enum level;
  int line;
  std::string text;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The records of one target.
  std::vector<Record> of(const std::string& target) {
    std::vector<Record> out;
    for (auto& r : records()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        msg.source.empty() ? 0 : msg.source.line, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

// Adds a capture beside whatever output the process has, at level debug (the
// shell's filter), and removes it again.
class ScopedCapture {
 public:
  ScopedCapture() : dist_(std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(log::shared_sink())) {
    if (!dist_) throw std::runtime_error("the shared sink is not a distributing sink");
    dist_->add_sink(sink_);
    log::set_max_level(spdlog::level::debug);
  }
  ~ScopedCapture() { dist_->remove_sink(sink_); }
  CaptureSink& operator*() { return *sink_; }
  CaptureSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist_;
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

}  // namespace quillon::shell_test
