/*
 * Collects log messages as records that tests read back, either through a process-wide sink that
 * becomes the facade's output or through a scoped sink hung on the shared distributing sink.
 */
#include "quillon/testing/log_capture.hpp"

#include <stdexcept>
#include <utility>

#include "quillon/support/log.hpp"

namespace quillon::testing {

std::vector<LogRecord> CaptureSink::records() {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<LogRecord> CaptureSink::of(std::string_view target) {
  std::vector<LogRecord> out;
  for (auto& record : records()) {
    if (record.target == target) out.push_back(std::move(record));
  }
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                      msg.source.empty() ? 0 : msg.source.line, std::string(msg.payload.data(), msg.payload.size())});
}

CaptureSink& captured_log() {
  // The static initializer runs once, so only the first call installs the sink and raises the
  // level.
  static const auto instance = [] {
    auto sink = std::make_shared<CaptureSink>();
    log::install_output(sink);
    log::set_max_level(spdlog::level::trace);
    return sink;
  }();
  return *instance;
}

std::vector<std::string> messages(std::string_view target, spdlog::level::level_enum level) {
  std::vector<std::string> out;
  for (auto& record : captured_log().of(target)) {
    if (record.level == level) out.push_back(std::move(record.message));
  }
  return out;
}

// The constructor throws runtime_error unless the shared sink is a dist_sink_mt, since the capture
// must be added beside the existing outputs.
ScopedCapture::ScopedCapture() : dist_(std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(log::shared_sink())) {
  if (!dist_) throw std::runtime_error("the shared sink is not a distributing sink");
  dist_->add_sink(sink_);
  log::set_max_level(spdlog::level::debug);
}

ScopedCapture::~ScopedCapture() { dist_->remove_sink(sink_); }

}  // namespace quillon::testing
