/*
 * Tests the pure helpers behind the agent description: display name, OS name, memory total in GiB,
 * memory and CPU usage, two-decimal rounding, and the agent id chosen from injected IdSources
 * (machine id reader, MAC list reader, uuid generator). Log records are cleared before each test,
 * and several cases compare the exact lines logged under the agent_info target.
 */
#include "plugins/container_client/agent_info.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "quillon/support/codec.hpp"
#include "quillon/testing/log_capture.hpp"

namespace quillon::plugins::container_client {
namespace {

// All the checked log lines are filed under this target.
const std::string kAgentInfoTarget = "quillon::plugins::container_client::agent_info";
using Macs = std::vector<std::array<std::uint8_t, 6>>;

class AgentInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_log_records(); }
};

// The result is the user name, "'s " and the version with its first character upper-cased by full
// Unicode rules. One character can become two ("ß" to "SS", the "ﬁ" ligature to "FI"), and
// characters without case stay as they are. A missing version gives "OS", an empty version leaves
// a trailing space, and a failed user read gives "unknown".
TEST_F(AgentInfoTest, DisplayNameUpperCasesTheFirstCharacterOfTheLongVersion) {
  struct Case {
    Result<std::string> user;
    std::optional<std::string> version;
    std::string name;
  };
  const Case cases[] = {
      {std::string("alice"), "Windows 10 Pro", "alice's Windows 10 Pro"},
      {std::string("bob"), "debian GNU/Linux 12 (bookworm)", "bob's Debian GNU/Linux 12 (bookworm)"},
      {std::string("bob"), "éclair OS", "bob's Éclair OS"},
      {std::string("bob"), "ßeta", "bob's SSeta"},
      {std::string("bob"), "ﬁrst", "bob's FIrst"},
      {std::string("bob"), "中文系统", "bob's 中文系统"},
      {std::string("bob"), std::nullopt, "bob's OS"},
      {std::string("bob"), "", "bob's "},
      {fail(std::string("no user")), "Linux", "unknown's Linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_display_name(c.user, c.version), c.name);
}

// Only "Darwin" is renamed; other names pass through, and an absent name gives "Unknown".
TEST_F(AgentInfoTest, OsName) {
  EXPECT_EQ(agent_os_name(std::string("Linux")), "Linux");
  EXPECT_EQ(agent_os_name(std::string("Darwin")), "macOS");
  EXPECT_EQ(agent_os_name(std::nullopt), "Unknown");
}

// Bytes are divided by 2^30 and rounded up: 17066160128 is about 15.89 GiB and gives 16,
// 17179869184 is exactly 16, and one byte more gives 17. The maximum uint64 exceeds int32 and
// clamps to INT32_MAX.
TEST_F(AgentInfoTest, MemoryTotalIsRoundedUpToWholeGibAndSaturates) {
  EXPECT_EQ(memory_total_gib(17066160128ull), 16);
  EXPECT_EQ(memory_total_gib(17179869184ull), 16);
  EXPECT_EQ(memory_total_gib(17179869185ull), 17);
  EXPECT_EQ(memory_total_gib(0), 0);
  EXPECT_EQ(memory_total_gib(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int32_t>::max());
}

// The percentage is (total − available) / total × 100, rounded: {100, 25} gives 75.0 and {300,
// 100} gives 200 / 300 = 66.67. Each successful query logs its numbers at info. A failed query
// logs an error and uses the snapshot instead. A successful query with total 0 gives 0.0 and does
// not fall back to the snapshot.
TEST_F(AgentInfoTest, MemoryUsageFromTheQueryElseTheSnapshotNeverDividingByZero) {
  const platform::MemoryStatus snapshot{300, 100};
  EXPECT_EQ(memory_usage_percent(platform::MemoryStatus{100, 25}, snapshot), 75.0);
  EXPECT_EQ(memory_usage_percent(platform::MemoryStatus{300, 100}, snapshot), 66.67);
  EXPECT_EQ(testing::messages(kAgentInfoTarget, spdlog::level::info),
            (std::vector<std::string>{"Mem: total: 100, avai: 25", "Mem: total: 300, avai: 100"}));

  testing::clear_log_records();
  EXPECT_EQ(memory_usage_percent(fail(std::string("no meminfo")), snapshot), 66.67);
  EXPECT_EQ(testing::messages(kAgentInfoTarget, spdlog::level::err),
            std::vector<std::string>{"Failed to get memory info: err: no meminfo"});

  EXPECT_EQ(memory_usage_percent(platform::MemoryStatus{0, 0}, snapshot), 0.0);
  EXPECT_EQ(memory_usage_percent(fail(std::string("no meminfo")), platform::MemoryStatus{}), 0.0);
}

// The mean of the per-core values: (10 + 20 + 30 + 41) / 4 = 25.25. 100 / 3 rounds to 33.33, and
// an empty list gives 0.0.
TEST_F(AgentInfoTest, CpuUsageIsTheMeanRoundedToTwoDecimals) {
  EXPECT_EQ(cpu_usage_percent({10, 20, 30, 41}), 25.25);
  EXPECT_EQ(cpu_usage_percent({100.0f / 3}), 33.33);
  EXPECT_EQ(cpu_usage_percent({}), 0.0);
}

// The stored binary value decides the result, not the written decimal. -0.125 gives -0.12 rather
// than -0.13, and huge values and NaN pass through.
TEST_F(AgentInfoTest, RoundingGoesThroughTwoDecimalText) {
  EXPECT_EQ(round_to_two_decimals(66.666666), 66.67);
  EXPECT_EQ(round_to_two_decimals(1.005), 1.0);  // 1.005 is stored as 1.00499999...
  EXPECT_EQ(round_to_two_decimals(-0.125), -0.12);
  EXPECT_EQ(round_to_two_decimals(1e300), 1e300);
  EXPECT_TRUE(std::isnan(round_to_two_decimals(std::nan(""))));
}

// The machine id fails twice and is read again, and each failure logs a warning. The third read is
// returned as stored, not hashed, and the MAC and uuid sources are never used.
TEST_F(AgentInfoTest, AgentIdPrefersTheMachineIdAsStored) {
  int reads = 0;
  const IdSources sources{
      [&]() -> Result<std::string> {
        if (++reads < 3) return fail(std::string("busy"));
        return std::string("4c4c4544-0042-3510-8052-b3c04f4e4d32");
      },
      []() -> Result<Macs> { return fail(std::string("must not be asked")); },
      [] { return std::string("must not be used"); }};
  EXPECT_EQ(agent_id(sources), "4c4c4544-0042-3510-8052-b3c04f4e4d32");
  EXPECT_EQ(testing::messages(kAgentInfoTarget, spdlog::level::warn),
            (std::vector<std::string>{"Failed to get , use uuid: err: busy", "Failed to get , use uuid: err: busy"}));
}

// The machine id always fails. It is read four times (warnings 0 to 3) before "Failed to get
// machine uid". The lowest MAC (0A… is below 5E…) is written as upper-case colon-separated hex and
// hashed with MD5.
TEST_F(AgentInfoTest, AgentIdFallsBackToTheLowestMacThenToAUuid) {
  const auto no_guid = []() -> Result<std::string> { return fail(std::string("absent")); };
  const auto uuid = [] { return std::string("6f1c0e4a-3b7d-4a55-9d1e-2f7c8b9a0d11"); };

  const IdSources with_macs{no_guid, []() -> Result<Macs> {
                              return Macs{{0x5E, 0, 0, 0, 0, 1}, {0x0A, 0, 0, 0, 0, 2}};
                            },
                            uuid};
  EXPECT_EQ(agent_id(with_macs), codec::md5_hex("0A:00:00:00:00:02"));
  const auto warns = testing::messages(kAgentInfoTarget, spdlog::level::warn);
  ASSERT_EQ(warns.size(), 5u);
  EXPECT_EQ(warns[3], "Failed to get , use uuid: err: absent");
  EXPECT_EQ(warns[4], "Failed to get machine uid");
  EXPECT_EQ(testing::messages(kAgentInfoTarget, spdlog::level::info),
            std::vector<std::string>{"Got mac addr: 0A:00:00:00:00:02"});

  testing::clear_log_records();
  // An empty MAC list adds "No mac addr", making 4 + 1 + 1 = 6 warnings, and the uuid is hashed
  // too.
  const IdSources no_macs{no_guid, []() -> Result<Macs> { return Macs{}; }, uuid};
  EXPECT_EQ(agent_id(no_macs), codec::md5_hex(uuid()));
  EXPECT_EQ(testing::messages(kAgentInfoTarget, spdlog::level::warn).back(), "No mac addr");
  EXPECT_EQ(testing::messages(kAgentInfoTarget, spdlog::level::warn).size(), 6u);

  testing::clear_log_records();
  // A failing MAC reader is also tried four times: 4 machine-id warnings, 1 summary and 4 MAC
  // warnings make 9.
  int mac_reads = 0;
  const IdSources failing_macs{no_guid,
                               [&]() -> Result<Macs> {
                                 ++mac_reads;
                                 return fail(std::string("no netlink"));
                               },
                               uuid};
  EXPECT_EQ(agent_id(failing_macs), codec::md5_hex(uuid()));
  EXPECT_EQ(mac_reads, 4);
  const auto mac_warns = testing::messages(kAgentInfoTarget, spdlog::level::warn);
  ASSERT_EQ(mac_warns.size(), 9u);
  EXPECT_EQ(mac_warns[8], "Failed to get mac address, use uuid: err: no netlink");
}

// With a real generator each fallback gives a different id. Its length is 32, the length of an MD5
// hex digest.
TEST_F(AgentInfoTest, UuidFallbackGivesANewIdEachTime) {
  const IdSources sources{[]() -> Result<std::string> { return fail(std::string("absent")); },
                          []() -> Result<Macs> { return Macs{}; }, codec::uuid_v4};
  const auto first = agent_id(sources);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, agent_id(sources));
}

}  // namespace
}  // namespace quillon::plugins::container_client
