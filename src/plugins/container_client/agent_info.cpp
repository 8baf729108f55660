/*
 * Builds the agent's status reply for the container client: a display name, the OS name, the core
 * count, CPU and memory usage, total memory and an id, all wrapped by agent_reply in a
 * code/desc/payload object. get_agent_info takes CPU times 300 ms apart and reads memory twice,
 * keeping the first reading as a fallback for the second. The id is the machine GUID; failing
 * that, an MD5 of the lowest MAC text; and failing that, an MD5 of a random UUID. Failures along
 * the way are logged. Percentages are rounded to two decimals through printf formatting.
 */
#include "plugins/container_client/agent_info.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>

#include "quillon/framework/runtime.hpp"
#include "quillon/platform/paths.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/support/log.hpp"

namespace quillon::plugins::container_client {
namespace {

const auto& agent_info_logger() {
  static const auto instance = log::target("quillon::plugins::container_client::agent_info");
  return instance;
}

// Decodes the first code point of valid UTF-8; its length in `size`.
char32_t first_code_point(std::string_view text, std::size_t& size) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return size = 1, b0;
  // The length comes from the lead byte alone: for "é", C3 A9, size is 2 and cp is (0xC3 & 0x1F)
  // << 6 | 0x29 = 0xE9.
  size = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // A truncated sequence yields its lead byte with a size of 1.
  if (size > text.size()) return size = 1, b0;
  char32_t cp = b0 & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The upper-case mapping of one character, which may be several characters.
std::u32string to_upper(char32_t c) {
  // These characters turn into several characters when upper-cased, which toupper cannot return.
  switch (c) {  // the mappings that one character cannot hold
    case U'\u00DF': return U"SS";
    case U'\u0149': return U"\u02BCN";
    case U'\u01F0': return U"J\u030C";
    case U'\u0587': return U"\u0535\u0552";
    case U'\uFB00': return U"FF";
    case U'\uFB01': return U"FI";
    case U'\uFB02': return U"FL";
    case U'\uFB03': return U"FFI";
    case U'\uFB04': return U"FFL";
    case U'\uFB05':
    case U'\uFB06': return U"ST";
    default: break;
  }
  // The facet is looked up once. If the "C.UTF-8" locale does not exist, its constructor throws
  // and only ASCII letters are upper-cased below.
  static const std::ctype<wchar_t>* const ctype = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale utf8("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(utf8);
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }();
  if (ctype) return std::u32string(1, static_cast<char32_t>(ctype->toupper(static_cast<wchar_t>(c))));
  return std::u32string(1, c >= U'a' && c <= U'z' ? c - 32 : c);
}

std::string upper_first(const std::string& text) {
  if (text.empty()) return text;
  std::size_t size = 0;
  const char32_t first = first_code_point(text, size);
  std::string out;
  for (const char32_t c : to_upper(first)) append_utf8(out, c);
  // Only the first character changes: "windows 11" becomes "Windows 11", and "ßx" becomes "SSx".
  return out + text.substr(size);
}

std::string mac_text(const std::array<std::uint8_t, 6>& mac) {
  char text[18];
  // Six two-digit fields and five colons take 17 characters, plus the terminator.
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::optional<std::string> mac_candidate(const IdSources& sources) {
  // Only a failed query is retried, up to four times; an empty list ends the search at once.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto macs = sources.mac_addresses();
    if (!macs) {
      QLOG_WARN(agent_info_logger(), "Failed to get mac address, use uuid: err: {}", macs.error());
      continue;
    }
    if (macs->empty()) {
      QLOG_WARN(agent_info_logger(), "No mac addr");
      return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const auto& mac : *macs) texts.push_back(mac_text(mac));
    // The lexicographically smallest text is chosen, so the result does not depend on the order in
    // which adapters are listed.
    const std::string first = *std::min_element(texts.begin(), texts.end());
    QLOG_INFO(agent_info_logger(), "Got mac addr: {}", first);
    return first;
  }
  return std::nullopt;
}

}  // namespace

json::Value agent_reply(const AgentInfo& info) {
  return {{"code", 0},
          {"desc", ""},
          {"payload",
           {{"name", info.name},
            {"os", info.os},
            {"cpu_count", info.cpu_count},
            {"cpu_usage", info.cpu_usage},
            {"memory_total", info.memory_total},
            {"memory_usage", info.memory_usage},
            {"id", info.id}}}};
}

asio::awaitable<json::Value> get_agent_info() {
  const auto before = platform::sample_cpu_times();
  // CPU usage is measured over this 300 ms interval, and the coroutine is suspended rather than
  // blocking a thread.
  co_await framework::sleep_for(std::chrono::milliseconds(300));
  const auto after = platform::sample_cpu_times();
  const auto memory = platform::memory_status();
  // A failed first memory query leaves a default-constructed MemoryStatus as the fallback.
  const platform::MemoryStatus snapshot = memory ? *memory : platform::MemoryStatus{};

  AgentInfo info;
  info.name = agent_display_name(platform::user_name(), platform::os_long_version());
  info.os = agent_os_name(platform::os_name());
  info.cpu_count = platform::physical_core_count();
  // A physical core count of zero falls back to the logical processor count.
  if (info.cpu_count == 0) info.cpu_count = platform::logical_processor_count();
  // If either sample failed, the usage is 0.0.
  info.cpu_usage = before && after ? cpu_usage_percent(platform::cpu_usage(*before, *after)) : 0.0;
  info.memory_total = memory_total_gib(snapshot.total);
  // A second memory query is used when it succeeds; otherwise the first snapshot is used.
  info.memory_usage = memory_usage_percent(platform::memory_status(), snapshot);
  info.id = agent_id();
  co_return agent_reply(info);
}

std::string agent_display_name(const Result<std::string>& user, const std::optional<std::string>& long_version) {
  // A failed user name gives "unknown", and a missing long version gives "OS", as in "unknown's
  // OS".
  return (user ? *user : std::string("unknown")) + "'s " + (long_version ? upper_first(*long_version) : "OS");
}

std::string agent_os_name(const std::optional<std::string>& name) {
  if (!name) return "Unknown";
  return *name == "Darwin" ? "macOS" : *name;
}

double cpu_usage_percent(const std::vector<float>& usages) {
  if (usages.empty()) return 0.0;
  float sum = 0;
  for (const float usage : usages) sum += usage;
  // The result is the mean of the per-core values: {10, 20.5} gives 15.25.
  return round_to_two_decimals(static_cast<double>(sum) / static_cast<double>(usages.size()));
}

std::int32_t memory_total_gib(std::uint64_t total_bytes) {
  // The value rounds up to whole GiB: 8589934592 bytes give 8, and one byte more gives 9. Values
  // beyond the int32 range are clamped.
  const double gib = std::ceil(static_cast<double>(total_bytes) / 1073741824.0);
  if (gib >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(gib);
}

double memory_usage_percent(const Result<platform::MemoryStatus>& query, const platform::MemoryStatus& snapshot) {
  platform::MemoryStatus status = snapshot;
  if (query) {
    QLOG_INFO(agent_info_logger(), "Mem: total: {}, avai: {}", query->total, query->available);
    status = *query;
  } else {
    QLOG_ERROR(agent_info_logger(), "Failed to get memory info: err: {}", query.error());
  }
  // A total of zero answers 0.0 instead of dividing by zero.
  if (status.total == 0) return 0.0;
  const double available = static_cast<double>(status.available) / static_cast<double>(status.total);
  // With a total of 16 and 4 available, the result is (1 - 0.25) * 100 = 75.
  return round_to_two_decimals((1 - available) * 100);
}

double round_to_two_decimals(double value) {
  char text[400];  // room for the largest double in fixed notation
  std::snprintf(text, sizeof text, "%.2f", value);
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  // The text is parsed back so the result is the two-decimal value, 1/3 becoming 0.33; text that
  // does not parse completely gives 0.0.
  return end != text && *end == '\0' ? parsed : 0.0;
}

IdSources system_id_sources() {
  return {platform::machine_guid, platform::mac_addresses, codec::uuid_v4};
}

std::string agent_id(const IdSources& sources) {
  // The machine GUID is tried up to four times before falling back.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto guid = sources.machine_guid();
    if (guid) return std::move(guid).value();
    QLOG_WARN(agent_info_logger(), "Failed to get , use uuid: err: {}", guid.error());
  }
  QLOG_WARN(agent_info_logger(), "Failed to get machine uid");
  const auto mac = mac_candidate(sources);
  // The MAC text or the UUID is hashed. With the UUID, the id differs on each call.
  return codec::md5_hex(mac ? *mac : sources.uuid());
}

}  // namespace quillon::plugins::container_client
