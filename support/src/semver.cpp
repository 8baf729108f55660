/*
 * Parses version strings into a Version and orders two of them. parse splits off build metadata at
 * the first '+', then a pre-release at the first '-' of what remains, and requires three plain
 * numbers in the rest. compare ranks by the three numbers, then puts a release above its
 * pre-releases, then compares pre-release lists, and last compares build lists, so only identical
 * versions compare equal.
 */
#include "quillon/support/semver.hpp"

#include <algorithm>
#include <charconv>

namespace quillon::semver {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// Only multi-digit strings starting with '0' count, so "0" itself is allowed.
bool has_leading_zero(std::string_view s) { return s.size() > 1 && s[0] == '0'; }

// from_chars reports result_out_of_range for digits too large for unsigned long long, e.g.
// "18446744073709551616", which then yields nullopt.
std::optional<unsigned long long> core_number(std::string_view s) {
  if (!is_digits(s) || has_leading_zero(s)) return std::nullopt;
  unsigned long long v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits a dot-separated list of identifiers; each must be non-empty.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (!is_identifier(part)) return std::nullopt;
    // Only pre-release parts reject leading zeros; build parts pass false, so "+001" parses. An
    // empty part, as in "a..b" or a trailing dot, fails is_identifier.
    if (numeric_without_leading_zero && is_digits(part) && has_leading_zero(part)) return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Numeric identifiers by value (of any length), before alphanumeric ones,
// which compare by their ASCII bytes.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Stripping leading zeros lets digit strings of any length compare without converting them:
    // "123" against "99" has the longer value, so the result is 1.
    const auto strip = [](std::string_view s) {
      const auto nz = s.find_first_not_of('0');
      return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
    };
    const std::string_view va = strip(a), vb = strip(b);
    if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
    if (const int c = va.compare(vb); c != 0) return c < 0 ? -1 : 1;
    // Equal values written with different zero counts still differ here, so 0 comes back only for
    // identical strings.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // "01" after "1" in build metadata
    return 0;
  }
  // A numeric identifier ranks before an alphanumeric one: "1" comes before "alpha".
  if (an != bn) return an ? -1 : 1;
  // Plain byte order puts uppercase before lowercase: "B" comes before "a".
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (const int c = compare_identifier(a[k], b[k]); c != 0) return c;
  }
  // When one list is a prefix of the other, the shorter ranks lower: "alpha" comes before
  // "alpha.1".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_numbers(unsigned long long a, unsigned long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// Splitting at '+' first keeps a '-' inside build metadata out of the pre-release, as in
// "1.0.0+build-5". The pre-release starts at the first '-', so "1.0.0-x-y" has the single part
// "x-y".
std::optional<Version> parse(std::string_view text) {
  Version v;
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const auto dot2 = text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  const auto major = core_number(text.substr(0, dot1));
  const auto minor = core_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto patch = core_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare(const Version& a, const Version& b) {
  if (const int c = compare_numbers(a.major, b.major); c != 0) return c;
  if (const int c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (const int c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (const int c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Build metadata is the last tiebreak, so "1.0.0+a" ranks before "1.0.0+b".
  return compare_lists(a.build, b.build);
}

}  // namespace quillon::semver
