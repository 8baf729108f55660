/*
 * Tests strict SemVer parsing and precedence. parse splits major, minor and patch, then
 * dot-separated prerelease identifiers after '-' and build identifiers after '+'. compare must
 * return exactly -1, 0 or 1.
 */
#include "quillon/support/semver.hpp"

#include <gtest/gtest.h>

namespace semver = quillon::semver;

namespace {

// A parse failure is recorded as a test failure and compares as 0.
int cmp(const char* a, const char* b) {
  auto va = semver::parse(a);
  auto vb = semver::parse(b);
  EXPECT_TRUE(va && vb) << a << " / " << b;
  return va && vb ? semver::compare(*va, *vb) : 0;
}

}  // namespace

TEST(Semver, ParsesParts) {
  auto v = semver::parse("1.20.300-rc.1-x.7+build.007.sha-1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 300u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1-x", "7"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007", "sha-1"}));
}

// Leading zeros are refused in the numeric parts and in numeric prerelease identifiers, but
// allowed in build identifiers and alphanumeric ones such as 0a. 18446744073709551615 is the
// largest major that parses, and one more overflows.
TEST(Semver, RefusesWhatIsNotStrictSemver) {
  for (const char* text : {"1.1", "V1.0.56", "v1.0.56", "1.0.56 ", " 1.0.56", "01.0.0", "1.00.0", "1.0.01",
                           "1.0.0-01", "1.0.0-", "1.0.0+", "1.0.0-a..b", "1.0.0+a_b", "1.0.0.0", "1..0", "",
                           "1.0.x", "-1.0.0", "+1.0.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(semver::parse(text)) << text;
  }
  for (const char* text : {"0.0.0", "1.0.0-0", "1.0.0-0a", "1.0.0-a-", "1.0.0+01", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(semver::parse(text)) << text;
  }
}

// Each pair is also checked reversed, so compare must be antisymmetric. Numeric identifiers
// compare by value even past 64 bits. Build metadata decides only when all else is equal: a
// version without it sorts first, and numeric build identifiers compare by value, so 2 comes
// before 10.
TEST(Semver, Precedence) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0.56", "1.0.55", 1},
      {"1.0.56-beta.1", "1.0.55", 1},
      {"1.0.55-rc.1", "1.0.55", -1},
      {"1.0.55", "1.0.55", 0},
      {"1.10.0", "1.9.0", 1},
      {"2.0.0", "1.99.99", 1},
      // The chain from the SemVer 2.0.0 document, in ascending order.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      // Build metadata only breaks ties.
      {"1.0.0+2", "1.0.0+10", -1},
      {"1.0.0", "1.0.0+build", -1},
      {"1.0.1", "1.0.0+build", 1},
      {"1.0.0+a", "1.0.0+a", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmp(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(cmp(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}
