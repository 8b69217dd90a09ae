// Domain names in their ASCII form, as a URL's host holds them: UTS #46
// processing (libidn2 with the corrections below), Punycode for the "xn--"
// labels. Pure and thread-safe; no I/O.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// UTS #46 ToASCII of UTF-8 text with the URL Standard's options
// (non-transitional, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off,
// CheckBidi and CheckJoiners on). The URL host parser's own checks (forbidden
// domain code points, IPv4) come after it, in parse_host().
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace orv
