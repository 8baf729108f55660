#pragma once
// The description of this machine for the pages' container view.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillon/platform/system_info.hpp"
#include "quillon/support/json.hpp"
#include "quillon/support/result.hpp"

namespace quillon::plugins::container_client {

struct AgentInfo {
  std::string name;
  std::string os;
  std::uint64_t cpu_count = 0;
  double cpu_usage = 0;
  std::int32_t memory_total = 0;
  double memory_usage = 0;
  std::string id;
};

// {"code":0,"desc":"","payload":AgentInfo}, after sampling the load for 300 ms.
asio::awaitable<json::Value> get_agent_info();

json::Value agent_reply(const AgentInfo& info);
// user + "'s " + the long version with its first character upper-cased.
std::string agent_display_name(const Result<std::string>& user, const std::optional<std::string>& long_version);
std::string agent_os_name(const std::optional<std::string>& name);
// Mean of the per-processor loads (summed as floats), two decimals.
double cpu_usage_percent(const std::vector<float>& usages);
// Whole GiB rounded up, saturating.
std::int32_t memory_total_gib(std::uint64_t total_bytes);
// Used memory in percent from the query, else from the snapshot's figures.
double memory_usage_percent(const Result<platform::MemoryStatus>& query, const platform::MemoryStatus& snapshot);
double round_to_two_decimals(double value);

// Where agent_id takes its inputs from.
struct IdSources {
  std::function<Result<std::string>()> machine_guid;
  std::function<Result<std::vector<std::array<std::uint8_t, 6>>>()> mac_addresses;
  std::function<std::string()> uuid;
};
IdSources system_id_sources();
std::string agent_id(const IdSources& sources = system_id_sources());

}  // namespace quillon::plugins::container_client
