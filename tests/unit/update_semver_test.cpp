// Semantic-version parsing and precedence.
#include <gtest/gtest.h>

#include <vector>

#include "update/semver.h"

namespace orv {
namespace {

// Checks how version text is parsed and ordered. Text that should be accepted goes through v(),
// which records a failure but returns a default Semver instead of ending the test, so the
// remaining checks still run. Text that should be refused goes straight to Semver::parse. The
// ordering tests hand two parsed values to compare() and look at its sign or at the exact
// std::strong_ordering.
Semver v(const char* text) {
  auto parsed = Semver::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  return parsed.ok() ? *parsed : Semver{};
}

TEST(Semver, ParsesTheStrictForm) {
  const auto full = v("1.22.333-rc.1.x-y+build.7");
  EXPECT_EQ(full.major, 1u);
  EXPECT_EQ(full.minor, 22u);
  EXPECT_EQ(full.patch, 333u);
  EXPECT_EQ(full.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(full.build, "build.7");
  // This is 2^64 - 1, the largest value of a 64-bit unsigned field. The next number,
  // 18446744073709551616, is in the refusal list below: it must fail, not wrap to 0.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615ull);
}

TEST(Semver, RefusesWhatIsNotASemanticVersion) {
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-rc..1", "1.2.3-01",
        "1.2.3+", "1.2.3+a..b", "1.2.3-rc_1", " 1.2.3", "1.2.3 ", "1.-2.3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(Semver::parse(bad).ok()) << '"' << bad << '"';
  }
}

TEST(Semver, PrecedenceFollowsSemver2) {
  // Each is lower than the next (the ordering example of semver.org, and more).
  const char* ascending[] = {"0.1.1",      "0.1.2-0",      "0.1.2-alpha",   "0.1.2-alpha.1", "0.1.2-alpha.beta",
                             "0.1.2-beta", "0.1.2-beta.2", "0.1.2-beta.11", "0.1.2-rc.1",    "0.1.2",
                             "0.1.10",     "0.2.0",        "1.0.0-alpha",   "1.0.0",         "2.0.0",
                             "10.0.0"};
  // Each neighbouring pair is compared both ways round, so an ordering that is not antisymmetric
  // fails too. The bound i + 1 keeps the last step on the pair 2.0.0 and 10.0.0.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(compare(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(Semver, BuildMetadataIsIgnored) {
  EXPECT_EQ(compare(v("0.1.2+linux"), v("0.1.2")), std::strong_ordering::equal);
  EXPECT_EQ(compare(v("0.1.2-rc.1+a"), v("0.1.2-rc.1+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare(v("1.0.0-2"), v("1.0.0-10")), std::strong_ordering::less);  // numerically, not as text
  EXPECT_EQ(compare(v("1.0.0-9"), v("1.0.0-a")), std::strong_ordering::less);   // numbers below text
  EXPECT_EQ(compare(v("1.0.0-B"), v("1.0.0-a")), std::strong_ordering::less);   // ASCII order
}

}  // namespace
}  // namespace orv
