#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::semver {

// MAJOR.MINOR.PATCH[-pre][+build], by Semantic Versioning 2.0.0 syntax.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

std::optional<Version> parse(std::string_view text);
// SemVer 2.0.0 precedence, then build metadata (identifier by identifier).
int compare(const Version& a, const Version& b);

}  // namespace quillon::semver
