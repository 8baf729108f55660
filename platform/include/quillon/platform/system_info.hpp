#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillon/support/result.hpp"

namespace quillon::platform {

// Cumulative CPU times per logical processor; two samples give the load.
struct CpuTimes {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> busy_total;  // per CPU: (busy, total) jiffies
};
Result<CpuTimes> sample_cpu_times();
// Per-processor usage in percent between two samples (0 where nothing elapsed).
std::vector<float> cpu_usage(const CpuTimes& before, const CpuTimes& after);

struct MemoryStatus {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};
Result<MemoryStatus> memory_status();

// Physical processor cores (0 when unknown) and logical processors.
std::uint64_t physical_core_count();
std::uint64_t logical_processor_count();

// Operating-system name ("Linux" here) and long version (PRETTY_NAME).
std::optional<std::string> os_name();
std::optional<std::string> os_long_version();

// The machine's id (/etc/machine-id here).
Result<std::string> machine_guid();
// MAC addresses of the adapters, loopback and all-zero ones excluded.
Result<std::vector<std::array<std::uint8_t, 6>>> mac_addresses();

}  // namespace quillon::platform
