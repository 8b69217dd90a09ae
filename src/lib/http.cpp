/*
 * Sends one HTTP request through libcurl and collects the reply in memory within size bounds.
 * perform sets up a handle of its own and blocks in curl_easy_perform, while libcurl passes header
 * lines to on_header and body pieces to on_body; both fill the Exchange on perform's stack. A
 * reply over a bound is not an error: cut_off says why, and the response comes back with an empty
 * body. A transfer that fails otherwise gives libcurl's text. The remaining functions put statuses
 * into words and use libcurl's URL parser to choose the protocols an address may use.
 */
#include "lib/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace orv::http {
namespace {

// Deleters for unique_ptr, one for each kind of libcurl object, because each must go back through
// its own release function. They free everything on the early returns too.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlCharDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// Requests may start on several threads at once, and curl_global_init is not thread-safe in every
// libcurl build. call_once makes the others wait until the first has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The end also loses CR and LF, because libcurl hands over header lines with their line end.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// "16 MiB", "256 KiB" or "1000 bytes".
std::string describe_size(unsigned long long bytes) {
  // A unit is used only for exact multiples, so the bound is never rounded: 1048576 gives "1 MiB",
  // 1536 gives "1536 bytes".
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1ull << 10) && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string larger_than(std::size_t max_body) { return "the reply is larger than " + describe_size(max_body); }

// What the two callbacks share during one perform call. It borrows the request. header_bytes runs
// on across redirects, while body_started starts over with each response.
struct Exchange {
  explicit Exchange(const Request& r) : request(r) {}

  const Request& request;
  Response response;
  std::size_t header_bytes = 0;
  bool body_started = false;
};

// Returning anything but the size given makes libcurl abort the transfer.
constexpr size_t kAbort = 0;

// Called once per header line, without a terminating null, so only n bytes may be read. The blank
// line that ends the headers has no colon and adds nothing.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex.header_bytes += n;
  if (ex.header_bytes > kMaxHeaderBytes) {
    ex.response.cut_off = "the reply's headers are larger than " + describe_size(kMaxHeaderBytes);
    return kAbort;
  }
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or an interim 1xx): only the last response counts.
    ex.response.headers.clear();
    ex.response.body.clear();
    ex.body_started = false;
    line = trim_blanks(line);
    // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, and the reason is what follows the
    // second. HTTP/2 sends no phrase, so there is no second blank and the reason stays empty.
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    ex.response.reason = second == std::string_view::npos ? "" : std::string(trim_blanks(line.substr(second + 1)));
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex.response.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                     std::string(trim_blanks(line.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  const std::size_t max_body = ex.request.max_body;
  auto& body = ex.response.body;
  // The headers are complete when the first piece arrives, so the announced length can be judged
  // here, before anything is stored.
  if (!ex.body_started) {
    ex.body_started = true;
    const auto announced = content_length(ex.response);
    if (announced && *announced > max_body) {
      ex.response.cut_off = larger_than(max_body);
      return kAbort;
    }
    // Room for the whole body at once, so that it is never copied while it
    // grows: pages of the room that stay unused take no memory.
    body.reserve(announced ? static_cast<size_t>(*announced) : max_body);
  }
  // Subtracting cannot wrap, since each earlier piece passed this test and body.size() is at most
  // max_body; adding n to the size could overflow. With a bound of 10 and 8 bytes held, 2 more fit
  // and 3 are refused. The pieces are already decoded, so a compressed body is measured by its
  // unpacked size.
  if (n > max_body - body.size()) {
    ex.response.cut_off = larger_than(max_body);
    return kAbort;
  }
  body.append(data, n);
  return n;
}

// Nothing when the address does not parse or lacks the part. With no flags set, libcurl guesses no
// scheme, so "example.com" alone fails.
std::optional<std::string> url_part(std::string_view url, CURLUPart part) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  const std::string s(url);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(u.get(), part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // The caller owns the string curl_url_get returns and must release it with curl_free.
  std::unique_ptr<char, CurlCharDeleter> value(raw);
  return std::string(value.get());
}

}  // namespace

// Searches from the back, so the last of several headers with the same name wins.
std::optional<std::string> Response::header(std::string_view name) const {
  const std::string wanted = text::to_lower_ascii(name);
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (text::to_lower_ascii(it->first) == wanted) return it->second;
  }
  return std::nullopt;
}

// Nothing when the header is missing, empty, not all digits or too large for the type, such as
// 18446744073709551616. on_body then treats the length as unannounced and counts as it goes.
std::optional<unsigned long long> content_length(const Response& response) {
  const auto value = response.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned long long n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// Blocks until the reply is complete, the time limit passes or the transfer fails. Any HTTP
// status, 404 included, is a success here; callers must look at status and cut_off themselves.
Result<Response> perform(const Request& request) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return Error{"Couldn't start an HTTP request (out of memory)."};

  Exchange ex(request);
  char error_text[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::vector<std::string> lines = request.headers;
  // No "Expect: 100-continue" round trip before larger bodies.
  if (request.body) lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    // On failure the old list is untouched and still owned by headers. On success the returned
    // head is usually the old one, so headers must let go of it first: a reset alone would free
    // the list it is about to hold.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return Error{"Couldn't start an HTTP request (out of memory)."};
    (void)headers.release();
    headers.reset(grown);
  }
  const std::string method = request.method;
  // libcurl reads 0 as no time limit at all, so zero and negative limits become 1 ms.
  const long limit_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, request.time_limit.count()));

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  // Redirects are held to the same list: with "https" alone, a redirect to an http address fails
  // the transfer.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: time limits must not use signals
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  // Refuses a body announced larger than the bound before any of it is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever this libcurl can decode
  // Without this a 3xx reply is returned as it is. With it, an eleventh redirect ends in an error.
  if (request.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  }
  // User settings are looked up once, for the first address. The lookup may itself answer
  // UserSettings, which leaves the choice to libcurl.
  const Proxy way =
      request.proxy.mode == Proxy::Mode::UserSettings ? proxy_for_user_settings(request.url) : request.proxy;
  switch (way.mode) {
    case Proxy::Mode::UserSettings:
      break;  // libcurl reads the environment
    case Proxy::Mode::Direct:
      curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
      break;
    case Proxy::Mode::Server:
      curl_easy_setopt(c, CURLOPT_PROXY, way.server.c_str());
      curl_easy_setopt(c, CURLOPT_NOPROXY, "");  // the caller's choice, not the environment's no_proxy
      break;
  }
  // libcurl keeps the pointer without copying the list, so headers must live until the transfer is
  // over.
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.body) {
    // The body is not copied either, so the request must stay unchanged during the call. The
    // explicit size lets it contain null bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  // GET is libcurl's default, and setting a body already selects POST. A custom method replaces
  // only the word in the request line, so a PUT with a body is sent like a POST under another
  // name.
  if (method != "GET" && method != "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST" && !request.body) {
    // Without the explicit zero size, libcurl would ask its read callback for a body, which by
    // default reads standard input.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  }

  const CURLcode rc = curl_easy_perform(c);
  // libcurl can refuse an announced size before on_body runs, and then no reason has been recorded
  // yet.
  if (rc == CURLE_FILESIZE_EXCEEDED && !ex.response.cut_off) ex.response.cut_off = larger_than(request.max_body);
  // Comes before the test of rc, because a callback that aborts also makes curl_easy_perform fail,
  // and the reply would be lost as a plain error.
  if (ex.response.cut_off) {
    // The swap gives back the memory on_body reserved; clear() would keep it allocated.
    std::string().swap(ex.response.body);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.response.status);
    return std::move(ex.response);
  }
  // The buffer holds the more exact text but can stay empty, so the general text for the code
  // stands in. A body received in part is dropped.
  if (rc != CURLE_OK) {
    return Error{error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc))};
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.response.status);
  // The move is spelled out because a member of a local object is not moved on return by itself.
  return std::move(ex.response);
}

// Empty for a status not listed, such as 299, which describe_status takes as the sign to use its
// placeholder.
std::string_view standard_reason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// The server's own phrase goes first, shortened because its length is the server's choice. A 404
// without one gives "404 Not Found", and a bare 299 gives "299 <unknown status code>".
std::string describe_status(const Response& response) {
  std::string phrase = text::excerpt(response.reason, kQuotedChars);
  if (phrase.empty()) phrase = std::string(standard_reason(response.status));
  if (phrase.empty()) phrase = "<unknown status code>";
  return std::to_string(response.status) + " " + phrase;
}

bool is_loopback_url(std::string_view url) {
  const auto host = url_part(url, CURLUPART_HOST);
  if (!host) return false;
  const std::string h = text::to_lower_ascii(*host);
  if (h == "localhost" || h == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form (curl normalises other IPv4 spellings to it).
  unsigned parts[4] = {0, 0, 0, 0};
  size_t i = 0;
  const char* p = h.data();
  const char* end = h.data() + h.size();
  while (i < 4 && p < end) {
    const auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc() || parts[i] > 255) return false;
    ++i;
    p = next;
    if (p < end && *p == '.' && i < 4) ++p;
  }
  return i == 4 && p == end && parts[0] == 127;
}

Result<std::string> secure_protocols_for(std::string_view url, bool allow_loopback_http) {
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  if (!scheme) return Error{"not a valid address: " + text::excerpt(url, kQuotedChars)};
  if (*scheme == "https") return std::string("https");
  if (*scheme == "http" && allow_loopback_http && is_loopback_url(url)) return std::string("http,https");
  return Error{"only https addresses are allowed: " + text::excerpt(url, kQuotedChars)};
}

}  // namespace orv::http
