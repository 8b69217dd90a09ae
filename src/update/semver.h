// Semantic versions (semver.org 2.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orv {

// Error texts quote at most this many characters of a version read from outside.
inline constexpr size_t kQuotedVersionChars = 64;

struct Semver {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata; never takes part in comparisons

  // Strict form: MAJOR.MINOR.PATCH[-pre][+build], no leading zeros in numbers,
  // identifiers of [0-9A-Za-z-], none empty. The error names what is wrong.
  static Result<Semver> parse(std::string_view text);
};

// Precedence: numbers first, then a pre-release sorts below its release and
// pre-release identifiers compare one by one (numeric below alphanumeric,
// numbers by value, text in ASCII order, a shorter list below a longer one).
std::strong_ordering compare(const Semver& a, const Semver& b);

}  // namespace orv
