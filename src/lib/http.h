// A small blocking HTTP client over libcurl, used by the updater and the
// local model client. Each call opens and closes its own handle, so calls on
// different threads never share anything. Any thread except the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "lib/http_proxy.h"

namespace orv::http {

// The body bound of a request that names none.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{1} << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent as is when present
  // The whole exchange: connecting, sending, waiting and reading the body.
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
  // Schemes allowed for the request and for any redirect it follows ("http,https").
  std::string protocols = "http,https";
  bool follow_redirects = true;
  // The most body bytes (after decoding) the exchange reads. A reply that
  // announces more, or sends more, is cut off there and the transfer aborted.
  // (libcurl itself reads no further than an announced Content-Length.)
  std::size_t max_body = kDefaultMaxBody;
  // The way to the server (lib/http_proxy.h): the user's settings unless the
  // caller names direct or one proxy. Redirects go the same way.
  Proxy proxy;
};

// The most header bytes one exchange reads, over all its responses (redirects
// and interim ones included); more cuts the reply off.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{256} << 10;

struct Response {
  long status = 0;
  std::string reason;  // the phrase of the final status line as sent; empty for HTTP/2 or when missing
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
  std::string body;                                          // empty when the reply was cut off
  // Why the reply was cut off and the transfer aborted: it passed the bound of
  // its body or of its headers ("the reply is larger than 1 MiB"). Nothing of
  // the body is kept; status and headers are as received.
  std::optional<std::string> cut_off;

  // The last value of the header (case-insensitive name), without surrounding blanks.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

// A response of any status (perhaps cut off), or the transport failure in
// libcurl's words (cannot connect, time limit reached, bad address...).
Result<Response> perform(const Request& request);

// The standard reason phrase of a status code; empty for a code without one.
std::string_view standard_reason(long status);

// "404 Not Found": the code, then the phrase the server sent (a short excerpt
// of it), else the standard one, else "<unknown status code>".
std::string describe_status(const Response& response);

// Content-Length when present and a plain decimal number that fits 64 bits.
std::optional<unsigned long long> content_length(const Response& response);

// Error texts quote a body or an address from outside in at most this many
// characters (text::excerpt).
inline constexpr std::size_t kQuotedChars = 200;

// True when the address's host is a loopback name or address
// (localhost, 127.0.0.0/8, [::1]).
bool is_loopback_url(std::string_view url);

// Transfers that must be protected in transit (manifest, download): https, or
// plain http to a loopback host when allow_loopback_http is set (development
// and test builds). Returns the schemes to allow on redirects.
Result<std::string> secure_protocols_for(std::string_view url, bool allow_loopback_http);

}  // namespace orv::http
