/*
 * Decides whether a request goes direct, through one proxy, or is left to libcurl's environment
 * handling. One path asks an installed resolver, a pointer shared by all threads and guarded by a
 * mutex. The other works on settings text alone: it picks a proxy from the list for the URL's
 * scheme, then lets the bypass list overrule it with a direct answer. The text functions keep no
 * state between calls.
 */
#include "lib/http_proxy.h"

#include <mutex>
#include <vector>

#include "core/text.h"
#include "lib/http.h"
#include "lib/url.h"

namespace orv::http {
namespace {

std::mutex resolver_mutex;
std::shared_ptr<ProxyResolver> installed_resolver;

bool is_separator(char c, std::string_view separators) { return separators.find(c) != std::string_view::npos; }

std::vector<std::string_view> split(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && is_separator(list[at], separators)) ++at;
    size_t end = at;
    while (end < list.size() && !is_separator(list[end], separators)) ++end;
    // Runs of separators give no empty entries: "a;; b" split at "; " yields "a" and "b". The
    // pieces are views into list, so its text must outlive them.
    if (end > at) out.push_back(list.substr(at, end - at));
    at = end;
  }
  return out;
}

// "host:port", "[::1]:port", "host": the host and the port text ("" when none).
std::pair<std::string_view, std::string_view> host_and_port(std::string_view authority) {
  if (authority.starts_with('[')) {
    // Brackets stay with the host so that the colons of an IPv6 address are not taken for a port:
    // "[::1]:8080" gives "[::1]" and "8080".
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return {authority, {}};
    const std::string_view rest = authority.substr(close + 1);
    return {authority.substr(0, close + 1), rest.starts_with(':') ? rest.substr(1) : std::string_view()};
  }
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return {authority, {}};
  return {authority.substr(0, colon), authority.substr(colon + 1)};
}

// Empty text fails, so callers test for a missing port first.
bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// One proxy of the list as libcurl takes it, or nothing when it names no host.
std::optional<std::string> proxy_address(std::string_view entry, bool socks) {
  std::string scheme = socks ? "socks4" : "http";
  if (const size_t sep = entry.find("://"); sep != std::string_view::npos) {
    const std::string given = text::to_lower_ascii(entry.substr(0, sep));
    if (given == "http" || given == "socks4" || given == "socks4a" || given == "socks5" || given == "socks5h" ||
        given == "socks") {
      scheme = given == "socks" ? "socks4" : given;
    } else {
      return std::nullopt;  // a proxy spoken to over a scheme libcurl is not given here
    }
    entry.remove_prefix(sep + 3);
  }
  while (entry.ends_with('/')) entry.remove_suffix(1);
  auto [host, port] = host_and_port(entry);
  // A slash or "@" still in the host means a path or credentials; such an entry is dropped whole.
  if (host.empty() || host.find_first_of("/@") != std::string_view::npos) return std::nullopt;
  if (!port.empty() && !all_digits(port)) return std::nullopt;
  const bool is_socks = scheme.starts_with("socks");
  return scheme + "://" + std::string(host) + ":" + (port.empty() ? (is_socks ? "1080" : "80") : std::string(port));
}

// Glob match in any letter case: '*' matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view value) {
  size_t p = 0, v = 0, star = std::string_view::npos, resume = 0;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  while (v < value.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = v;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(value[v])) {
      ++p;
      ++v;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes one more character and matching restarts after it. For
      // "*.b" against "a.b.b", the star first takes "a", fails at the second dot, and ends up
      // taking "a.b".
      p = star + 1;
      v = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

void set_proxy_resolver(std::shared_ptr<ProxyResolver> resolver) {
  const std::lock_guard lock(resolver_mutex);
  installed_resolver = std::move(resolver);
}

Proxy proxy_for_user_settings(std::string_view url) {
  if (is_loopback_url(url)) return Proxy::direct();
  // The copy keeps the resolver alive if another thread installs a new one, and calling it outside
  // the lock lets requests resolve at the same time.
  std::shared_ptr<ProxyResolver> resolver;
  {
    const std::lock_guard lock(resolver_mutex);
    resolver = installed_resolver;
  }
  if (!resolver) return {};
  Proxy answer = resolver->proxy_for(url);
  // Returning a fresh Proxy drops any server text that came with a UserSettings answer.
  return answer.mode == Proxy::Mode::UserSettings ? Proxy{} : answer;
}

std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme) {
  const std::string wanted = text::to_lower_ascii(scheme);
  std::optional<std::string> own, every, socks;
  for (const std::string_view entry : split(list, "; \t\r\n")) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (!every) every = proxy_address(entry, false);
      continue;
    }
    const std::string name = text::to_lower_ascii(entry.substr(0, eq));
    const std::string_view value = entry.substr(eq + 1);
    if (name == "socks") {
      if (!socks) socks = proxy_address(value, true);
    } else if (name == wanted) {
      if (!own) own = proxy_address(value, false);
    }
  }
  if (own) return own;
  if (every) return every;
  return socks;
}

bool bypasses_proxy(std::string_view bypass_list, std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  const std::string& host = *parsed->host;
  const std::string port = parsed->port ? std::to_string(*parsed->port) : std::string();
  // Lets an entry ending in ":443" match an https URL that names no port.
  const std::string default_port = parsed->scheme == "https" ? "443" : parsed->scheme == "http" ? "80" : "";
  for (std::string_view entry : split(bypass_list, "; ,\t\r\n")) {
    if (text::to_lower_ascii(entry) == "<local>") {
      // A bracketed IPv6 address may hold no dot either, but is not a local name.
      if (host.find('.') == std::string::npos && !host.starts_with('[')) return true;
      continue;
    }
    if (const size_t sep = entry.find("://"); sep != std::string_view::npos) {
      if (text::to_lower_ascii(entry.substr(0, sep)) != parsed->scheme) continue;
      entry.remove_prefix(sep + 3);
    }
    auto [pattern, pattern_port] = host_and_port(entry);
    if (!pattern_port.empty() && !all_digits(pattern_port)) {
      pattern = entry;  // a colon that starts no port ("*:*" or an IPv6 form): the whole entry is the pattern
      pattern_port = {};
    }
    if (!pattern_port.empty() && pattern_port != (port.empty() ? default_port : port)) continue;
    // "*.example.com" matches "a.example.com" but not "example.com", since the dot itself must
    // match.
    if (glob_match(pattern, host)) return true;
  }
  return false;
}

Proxy proxy_from_settings(std::string_view url, std::string_view proxy_list, std::string_view bypass_list) {
  const auto parsed = parse_url(url);
  if (!parsed) return Proxy::direct();
  const auto proxy = proxy_from_list(proxy_list, parsed->scheme);
  // The bypass list is consulted only once a proxy has been found.
  if (!proxy || bypasses_proxy(bypass_list, url)) return Proxy::direct();
  return Proxy::via(*proxy);
}

}  // namespace orv::http
