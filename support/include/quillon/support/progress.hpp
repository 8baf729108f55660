#pragma once
// The progress rule of downloads: a report when at least 131072 bytes and at
// least 200 ms have passed since the previous one, and once more at the end
// only when bytes arrived after the previous report.
#include <chrono>
#include <cstdint>

namespace quillon {

class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressGate(Clock::time_point now = Clock::now()) : last_time_(now) {}
  // Adds n bytes; true when a report is due now (and records it as made).
  bool add(std::uint64_t n, Clock::time_point now = Clock::now()) {
    downloaded_ += n;
    if (downloaded_ - last_reported_ >= 131072 && now - last_time_ >= std::chrono::milliseconds(200)) {
      last_reported_ = downloaded_;
      last_time_ = now;
      return true;
    }
    return false;
  }
  // True when the final report is due (bytes arrived after the last report).
  bool final_due() const { return downloaded_ != last_reported_; }
  std::uint64_t downloaded() const { return downloaded_; }

 private:
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_reported_ = 0;
  Clock::time_point last_time_;
};

}  // namespace quillon
