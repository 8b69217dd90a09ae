// The page domain: the serialised host of an absolute address, nothing else.
#include <gtest/gtest.h>

#include "lib/url.h"

namespace orv {
namespace {

TEST(PageDomain, Table) {
  const struct {
    const char* address;
    const char* domain;
  } cases[] = {
      {"https://WWW.Example.COM:8443/a?b#c", "www.example.com"},  // case folded, www kept, port dropped
      {"http://example.com", "example.com"},
      {"https://bücher.example/", "xn--bcher-kva.example"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://[0:0::1]:80/", "[::1]"},
      {"https://user:pw@site.example/", "site.example"},
      {"", ""},
      {"not a url", ""},
      {"example.com", ""},     // no scheme: does not parse
      {"example.com:80", ""},  // parses with "example.com" as its scheme, no host
      {"mailto:a@b.example", ""},
      {"about:blank", ""},
      {"file:///etc/passwd", ""},  // an empty host
      {"http://exa mple.com/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(page_domain(c.address), c.domain) << c.address;
}

}  // namespace
}  // namespace orv
