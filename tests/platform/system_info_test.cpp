/*
 * Checks cpu_usage on hand-made samples with known results and on two live samples. It also checks
 * memory, processor counts and the OS name and version for plausibility, and compares the machine
 * id and MAC list with /etc/machine-id and /sys/class/net.
 */
#include "quillon/platform/system_info.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace platform = quillon::platform;

TEST(CpuUsage, PercentOfEachProcessorBetweenTwoSamples) {
  // Each pair is busy then total time for one processor, and usage is the busy delta over the
  // total delta. Processor 0 gives 50 of 100, which is 50%, and processor 1 gives 300 of 300,
  // which is 100%.
  const platform::CpuTimes before{{{100, 1000}, {0, 500}, {50, 50}, {10, 100}}};
  const platform::CpuTimes after{{{150, 1100}, {300, 800}, {50, 50}, {5, 90}}};
  const auto usage = platform::cpu_usage(before, after);
  ASSERT_EQ(usage.size(), 4u);
  EXPECT_FLOAT_EQ(usage[0], 50.0f);
  EXPECT_FLOAT_EQ(usage[1], 100.0f);
  EXPECT_EQ(usage[2], 0.0f);  // no time elapsed: no division by zero
  EXPECT_EQ(usage[3], 0.0f);  // counters went back
  // An empty second sample yields no entries.
  EXPECT_EQ(platform::cpu_usage(before, platform::CpuTimes{}).size(), 0u);
}

TEST(CpuUsage, SamplesOfThisMachine) {
  auto first = platform::sample_cpu_times();
  ASSERT_TRUE(first.has_value()) << first.error();
  // One busy/total pair is expected per logical processor.
  EXPECT_EQ(first->busy_total.size(), platform::logical_processor_count());
  for (const auto& [busy, total] : first->busy_total) EXPECT_LE(busy, total);
  auto second = platform::sample_cpu_times();
  ASSERT_TRUE(second.has_value());
  for (float u : platform::cpu_usage(*first, *second)) {
    EXPECT_GE(u, 0.0f);
    EXPECT_LE(u, 100.0f);
  }
}

TEST(SystemInfo, MemoryAndProcessors) {
  auto memory = platform::memory_status();
  ASSERT_TRUE(memory.has_value()) << memory.error();
  EXPECT_GT(memory->total, 64ull << 20);
  EXPECT_LE(memory->available, memory->total);
  // The total is expected to be a whole number of KiB.
  EXPECT_EQ(memory->total % 1024, 0u);

  const auto logical = platform::logical_processor_count();
  EXPECT_GT(logical, 0u);
  EXPECT_LE(platform::physical_core_count(), logical);
}

TEST(SystemInfo, OperatingSystem) {
  EXPECT_EQ(platform::os_name(), "Linux");
  auto version = platform::os_long_version();
  if (std::filesystem::exists("/etc/os-release") || std::filesystem::exists("/usr/lib/os-release")) {
    ASSERT_TRUE(version.has_value());
    EXPECT_FALSE(version->empty());
    EXPECT_EQ(version->find('"'), std::string::npos) << *version;
  }
}

TEST(SystemInfo, MachineIdIsTheTrimmedFile) {
  auto id = platform::machine_guid();
  std::ifstream in("/etc/machine-id");
  std::string expected;
  in >> expected;
  if (expected.empty()) {
    EXPECT_FALSE(id.has_value());
  } else {
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, expected);
  }
}

TEST(SystemInfo, MacAddressesSkipLoopbackAndZero) {
  auto macs = platform::mac_addresses();
  ASSERT_TRUE(macs.has_value()) << macs.error();
  for (const auto& mac : *macs) {
    EXPECT_TRUE(std::any_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b != 0; }));
  }
  // Every non-loopback adapter with a real address is listed.
  std::size_t expected = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    std::ifstream type_file(entry.path() / "type"), address_file(entry.path() / "address");
    int type = 0;
    std::string address;
    type_file >> type;
    address_file >> address;
    // Type 1 is Ethernet-like; loopback is 772.
    if (type == 1 && address.size() == 17 && address != "00:00:00:00:00:00") ++expected;
  }
  EXPECT_EQ(macs->size(), expected);
}
