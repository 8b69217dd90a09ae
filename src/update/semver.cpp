/*
 * Reads version text into a Semver and ranks two of them. Semver::parse works from the right-hand
 * end: it cuts off the build metadata, then the pre-release list, and what remains must be the
 * three numbers. The comparison relies on parse having refused leading zeros, because numeric
 * identifiers stay text and are ranked by length first.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace orv {
namespace {

std::string quoted(std::string_view part) { return text::excerpt(part, kQuotedVersionChars); }

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return Error{std::string(what) + " is not a number"};
  // A lone "0" passes, "01" does not.
  if (s.size() > 1 && s[0] == '0') return Error{std::string(what) + " has a leading zero"};
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars reports a number above 18446744073709551615, the top of uint64_t, through ec.
  if (ec != std::errc() || end != s.data() + s.size()) return Error{std::string(what) + " is too large"};
  return n;
}

// Keeps empty parts, so "a..b" gives "a", "", "b" and an empty text gives one empty part. The
// callers depend on this to refuse stray dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_digits(a);
  const bool bn = is_digits(b);
  if (an && bn) {
    // Both free of leading zeros, so the longer one is the larger number.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths, text order is number order. Nothing is converted, so identifiers too
    // long for uint64_t still rank correctly.
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<Semver> Semver::parse(std::string_view text) {
  Semver v;
  std::string_view rest = text;
  // The plus goes first because build metadata may hold dashes: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (auto part : split(build, '.')) {
      if (!is_identifier(part)) return Error{"bad build metadata \"" + quoted(build) + "\""};
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-x-y" has the single identifier "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    const auto pre = rest.substr(dash + 1);
    for (auto part : split(pre, '.')) {
      if (!is_identifier(part)) return Error{"bad pre-release \"" + quoted(pre) + "\""};
      // Build metadata is not held to this, as it is never compared.
      if (is_digits(part) && part.size() > 1 && part[0] == '0') {
        return Error{"pre-release identifier \"" + quoted(part) + "\" has a leading zero"};
      }
      v.pre.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return Error{"expected MAJOR.MINOR.PATCH"};
  auto major = parse_number(core[0], "major version");
  if (!major) return std::move(major).take_error();
  auto minor = parse_number(core[1], "minor version");
  if (!minor) return std::move(minor).take_error();
  auto patch = parse_number(core[2], "patch version");
  if (!patch) return std::move(patch).take_error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // An empty list means a release and ranks highest, so these cases must come before the length
  // rule at the end.
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  const size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // Reached when all shared identifiers are equal: "1.0.0-rc" sorts below "1.0.0-rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace orv
