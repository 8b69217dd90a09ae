// Web addresses as browsers read them (the WHATWG URL Standard): parsing
// against an optional base, the serialised form and its components. Pure and
// thread-safe; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orv {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // Serialised host: a domain in ASCII form, dotted IPv4, bracketed IPv6, an
  // opaque host, or "" (an empty host). Absent for URLs without authority.
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // absent when it is the scheme's default
  bool opaque_path = false;      // "mailto:x", "data:..." : path holds one item
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;

  // The serialised form ("href").
  std::string href() const;
  std::string protocol() const;   // "https:"
  std::string host_port() const;  // host and ":port" when there is a port
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query (empty query gives "")
  std::string hash() const;    // "" or "#" + fragment
  // The serialised origin: scheme, host and any port for http(s), ws(s) and
  // ftp, the inner address's origin for blob:, else "null" (opaque).
  std::string origin() const;
};

// Parses UTF-8 input; a failure is Error with a short reason.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Parses a host as it appears in a URL (percent-encoded, possibly IDN) and
// returns its serialised form. `opaque` is for non-special schemes; other
// hosts that are no IP address are domains, made ASCII by domain_to_ascii()
// (lib/idna.h).
Result<std::string> parse_host(std::string_view input, bool opaque);

// The domain of an address: the serialised host of the text parsed as an
// absolute URL, without port; "" when it does not parse or has no host.
std::string page_domain(std::string_view address);

}  // namespace orv
