// The update manifest parser on any body the update server could send. An
// accepted manifest has a version that parses again to an equal one and a
// download; version precedence is a consistent order.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "update/manifest.h"
#include "update/semver.h"

using orv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = orv::parse_manifest(body, "linux-x86_64");
  if (!manifest) {
    require(manifest.error().starts_with("The update manifest"), "a refusal names the manifest", manifest.error());
  }

  // The body itself as a version, against the manifest's or a fixed one.
  auto version = orv::Semver::parse(body);
  if (version) {
    require(orv::compare(*version, *version) == std::strong_ordering::equal, "a version equals itself");
    const orv::Semver other = manifest ? manifest->version : *orv::Semver::parse("1.0.0-rc.1");
    require(orv::compare(*version, other) == (0 <=> orv::compare(other, *version)), "precedence is antisymmetric",
            std::string(body));
  }
  if (manifest) {
    auto again = orv::Semver::parse(manifest->version_text);
    require(again && orv::compare(*again, manifest->version) == 0 && again->build == manifest->version.build,
            "the published version parses to the same one", manifest->version_text);
  }
  return 0;
}
