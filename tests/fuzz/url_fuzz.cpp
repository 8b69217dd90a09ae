// The URL parser on any text, optionally against a base (the text before the
// first newline). Serialising and parsing again gives the same URL, and a
// domain's ASCII form maps to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "lib/idna.h"
#include "lib/url.h"

using orv::fuzz::require;

namespace {

void check_reparses(const orv::Url& url) {
  const std::string href = url.href();
  auto again = orv::parse_url(href);
  require(again.ok(), "the serialised URL parses", href + " -> " + (again ? "" : again.error()));
  require(again->href() == href, "the serialised URL reparses to itself", href + " -> " + again->href());
  require(again->host == url.host && again->port == url.port && again->path == url.path && again->query == url.query &&
              again->fragment == url.fragment && again->scheme == url.scheme && again->opaque_path == url.opaque_path,
          "the reparsed URL has the same components", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto url = orv::parse_url(input)) check_reparses(*url);

  if (const size_t nl = input.find('\n'); nl != std::string_view::npos) {
    if (auto base = orv::parse_url(input.substr(0, nl))) {
      if (auto url = orv::parse_url(input.substr(nl + 1), &*base)) check_reparses(*url);
    }
  }

  if (auto ascii = orv::domain_to_ascii(input)) {
    auto again = orv::domain_to_ascii(*ascii);
    require(again.ok() && *again == *ascii, "a domain's ASCII form maps to itself",
            *ascii + " -> " + (again ? *again : again.error()));
  }
  (void)orv::page_domain(input);
  return 0;
}
