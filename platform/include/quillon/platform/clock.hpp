#pragma once
#include <chrono>
#include <ctime>

namespace quillon::platform {

// The calendar fields of `time` in the system's time zone (the standard
// library's time-zone database is not available in the compilers we build with).
std::tm local_time(std::chrono::system_clock::time_point time);

}  // namespace quillon::platform
