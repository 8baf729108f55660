#include "quillon/platform/clock.hpp"

#include <time.h>

namespace quillon::platform {

std::tm local_time(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // localtime_r, unlike localtime, shares no buffer with other threads.
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace quillon::platform
