/*
 * Collects log records for tests through one spdlog sink installed for the whole process. The sink
 * keeps only one logger's records, each as a level and a message. LogCapture clears them when it
 * is created and destroyed, and hands out copies.
 */
#include "log_capture.hpp"

namespace quillon::plugins::window_manager::testing {

namespace {

// base_sink<std::mutex> locks its mutex around sink_it_ and flush_; take_copy and clear take the
// same mutex, so the test thread never reads the list while a record is being added.
class Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> take_copy() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Only records whose logger name matches exactly are kept; the payload view is copied into an
    // owned string.
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != "quillon::plugins::window_manger") return;
    records_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  // Records live only in memory, so there is nothing to flush.
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

// One output per process: installed on first use and kept.
Sink& sink() {
  // The static initialiser runs once, even when first calls race; it installs the sink and lowers
  // the max level to trace so every level reaches it, and the sink is never removed.
  static const auto instance = [] {
    auto s = std::make_shared<Sink>();
    quillon::log::install_output(s);
    quillon::log::set_max_level(spdlog::level::trace);
    return s;
  }();
  return *instance;
}

}  // namespace

// Every capture shares the one sink, so two captures alive at once see and clear the same records.
LogCapture::LogCapture() { sink().clear(); }
LogCapture::~LogCapture() { sink().clear(); }

// The copy is taken under the lock, so records logged later do not change it.
std::vector<LogRecord> LogCapture::records() const { return sink().take_copy(); }

// Keeps the matching messages in the order they were logged.
std::vector<std::string> LogCapture::messages(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& record : records()) {
    if (record.message.starts_with(prefix)) out.push_back(record.message);
  }
  return out;
}

}  // namespace quillon::plugins::window_manager::testing
