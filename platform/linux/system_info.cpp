/*
 * Reads Linux system facts from /proc, /sys, /etc and libc calls: per-processor CPU counters,
 * memory totals, physical core count, OS name and pretty version, machine id and hardware MAC
 * addresses. Local helpers read a whole file as text, trim whitespace and parse files that hold a
 * single whole number. Each public function reads fresh on every call and keeps no state. CPU
 * usage needs two samples from sample_cpu_times, the earlier one passed first to cpu_usage.
 */
#include "quillon/platform/system_info.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "quillon/platform/files.hpp"

namespace quillon::platform {
namespace {

Result<std::string> read_text(const std::filesystem::path& path) {
  // errno is cleared so that a stale value is not reported, and a failed open that sets no errno
  // is reported as ENOENT.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(files::os_error_text(errno != 0 ? errno : ENOENT));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // Example: "  42\n" gives first 2 and last 3, so length 2 and the result "42". Empty or
  // all-whitespace input gives an empty view.
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::uint64_t> read_number(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  const std::string_view t = trim(*text);
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole trimmed text must be digits, so "12abc" (stops early), "" and a missing file all
  // give nullopt.
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// A value of an os-release line: quotes removed, backslash escapes undone.
std::string os_release_value(std::string_view v) {
  // A value is unquoted only when the same quote opens and closes it, so a lone quote or mixed
  // quotes stay as written. Single-quoted text is taken literally.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char quote = v.front();
    v = v.substr(1, v.size() - 2);
    if (quote == '\'') return std::string(v);
    std::string out;
    for (std::size_t k = 0; k < v.size(); ++k) {
      // Inside double quotes a backslash is dropped and the next character kept as is, so a\"b
      // becomes a"b. A backslash at the very end is kept.
      if (v[k] == '\\' && k + 1 < v.size()) ++k;
      out.push_back(v[k]);
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

Result<CpuTimes> sample_cpu_times() {
  auto text = read_text("/proc/stat");
  if (!text) return fail(text.error());
  CpuTimes times;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // Per-processor lines are "cpuN ..."; the aggregate line is "cpu ...".
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // user nice system idle iowait irq softirq steal (guest time is already in user).
    std::uint64_t v[8] = {};
    // Missing fields stay zero, so a line with fewer columns still yields a pair.
    for (auto& x : v) fields >> x;
    std::uint64_t total = 0;
    for (auto x : v) total += x;
    // Idle counts idle plus iowait, and busy is the rest of the eight. Example: 10 0 5 80 5 0 0 0
    // gives total 100, idle 85 and busy 15. The min keeps the difference from going below zero.
    const std::uint64_t idle = v[3] + v[4];
    // Pairs follow the file's processor order, so index k refers to the same processor in two
    // samples.
    times.busy_total.emplace_back(total - std::min(idle, total), total);
  }
  if (times.busy_total.empty()) return fail(std::string("no processor found in /proc/stat"));
  return times;
}

std::vector<float> cpu_usage(const CpuTimes& before, const CpuTimes& after) {
  // Only processors present in both samples are compared.
  const std::size_t n = std::min(before.busy_total.size(), after.busy_total.size());
  std::vector<float> usage(n, 0.0f);
  for (std::size_t k = 0; k < n; ++k) {
    const auto [busy0, total0] = before.busy_total[k];
    const auto [busy1, total1] = after.busy_total[k];
    if (total1 <= total0 || busy1 < busy0) continue;  // nothing elapsed, or counters were reset
    // Example: busy 100→130 and total 1000→1100 give 30/100, or 30 percent. The share is capped at
    // 1 before scaling to 0–100.
    const double share = static_cast<double>(busy1 - busy0) / static_cast<double>(total1 - total0);
    usage[k] = static_cast<float>(std::min(share, 1.0) * 100.0);
  }
  return usage;
}

Result<MemoryStatus> memory_status() {
  auto text = read_text("/proc/meminfo");
  if (!text) return fail(text.error());
  std::optional<std::uint64_t> total, available, free;
  std::istringstream lines(*text);
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  // Reads each line as key and number, then discards the rest of the line, which holds the unit.
  // Values are kibibytes and are turned into bytes.
  while (lines >> key >> kib) {
    std::getline(lines, unit);
    if (key == "MemTotal:") total = kib * 1024;
    else if (key == "MemAvailable:") available = kib * 1024;
    else if (key == "MemFree:") free = kib * 1024;
  }
  if (!total) return fail(std::string("MemTotal not found in /proc/meminfo"));
  // Available memory falls back to MemFree, then to 0. Only MemTotal is required.
  return MemoryStatus{*total, available.value_or(free.value_or(0))};
}

std::uint64_t physical_core_count() {
  // Logical processors with the same package id and core id are one physical core, so two
  // hyperthreads of core 0 in package 0 give one entry.
  std::set<std::pair<std::uint64_t, std::uint64_t>> cores;
  std::error_code ec;
  // If the directory cannot be opened, ec is set, nothing is iterated and the count is 0.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", ec)) {
    const std::string name = entry.path().filename().string();
    // Only "cpu" followed by nothing but digits, such as cpu0, counts, so cpufreq and cpuidle are
    // skipped.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto package = read_number(entry.path() / "topology" / "physical_package_id");
    const auto core = read_number(entry.path() / "topology" / "core_id");
    // A processor whose topology files cannot be read is left out of the count.
    if (package && core) cores.emplace(*package, *core);
  }
  return cores.size();
}

std::uint64_t logical_processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, and both that and zero become 0.
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

std::optional<std::string> os_name() {
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  return std::string(u.sysname);
}

std::optional<std::string> os_long_version() {
  // The first readable file decides. If it has no PRETTY_NAME line the result is nullopt, and the
  // second path is not tried.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = read_text(path);
    if (!text) continue;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      // 12 is the length of "PRETTY_NAME=", and the rest is trimmed and unquoted.
      if (line.rfind("PRETTY_NAME=", 0) == 0) return os_release_value(trim(std::string_view(line).substr(12)));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::string> machine_guid() {
  auto text = read_text("/etc/machine-id");
  if (!text) return fail(text.error());
  const std::string_view id = trim(*text);
  // A file holding only whitespace is an error rather than an empty id.
  if (id.empty()) return fail(std::string("/etc/machine-id is empty"));
  return std::string(id);
}

Result<std::vector<std::array<std::uint8_t, 6>>> mac_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(files::os_error_text(errno));
  std::vector<std::array<std::uint8_t, 6>> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Only link-layer (AF_PACKET) entries carry hardware addresses, and loopback interfaces are
    // skipped.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // Only six-byte hardware addresses are kept.
    if (link->sll_halen != 6) continue;
    std::array<std::uint8_t, 6> mac;
    std::copy_n(link->sll_addr, 6, mac.begin());
    // An all-zero address is not reported.
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; })) continue;
    out.push_back(mac);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace quillon::platform
