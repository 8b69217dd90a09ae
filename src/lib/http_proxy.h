// Which proxy an HTTP request goes through, and the rules of the Windows
// proxy settings (the per-user "Internet Settings": a proxy list and a bypass
// list) as pure text work, so both platforms test them.
//
// A request names its way (http::Request::proxy): the user's settings, direct
// (no environment variable or setting applies), or one proxy. "The user's
// settings" asks the platform's resolver when one is installed
// (set_proxy_resolver, once at start-up: the Windows build installs one that
// reads the user's settings); without one, libcurl reads the environment
// (http_proxy, https_proxy, all_proxy, no_proxy), which is what Linux does.
// Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv::http {

struct Proxy {
  enum class Mode {
    UserSettings,  // the platform's resolver, else the environment (libcurl's own default)
    Direct,        // no proxy whatever the settings or the environment say
    Server,        // the proxy named by server
  };
  Mode mode = Mode::UserSettings;
  // For Server: a proxy address as libcurl takes it, "http://host:port",
  // "socks4://host:port", "socks5://host:port".
  std::string server;

  static Proxy direct() { return {Mode::Direct, {}}; }
  static Proxy via(std::string server) { return {Mode::Server, std::move(server)}; }
  friend bool operator==(const Proxy&, const Proxy&) = default;
};

// Answers which way a request for a URL takes under the user's settings:
// Direct or Server (never UserSettings). Called on the request's own thread,
// possibly on several at once.
class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  virtual Proxy proxy_for(std::string_view url) = 0;
};

// Installs the resolver that requests naming the user's settings ask (nothing
// removes it: the environment applies again). Any thread; requests already
// running keep the answer they had.
void set_proxy_resolver(std::shared_ptr<ProxyResolver> resolver);

// How a request goes under the user's settings: a loopback address always
// goes direct; otherwise the installed resolver's answer, or UserSettings
// (libcurl reads the environment) when none is installed.
Proxy proxy_for_user_settings(std::string_view url);

// The proxy of a Windows proxy list for a URL of the given scheme ("http",
// "https"), as libcurl takes it, or nothing (direct). The list is what the
// user's settings and a proxy auto-config answer hold: entries separated by
// ';' or white space, each "host:port" (every scheme), "scheme=host:port"
// (that scheme only; "socks=host:port" is a SOCKS 4 proxy for every scheme
// without one of its own), optionally with "http://" or "socks5://" before
// the host. An entry for the scheme wins over one for every scheme, which
// wins over socks; among equals the first. A missing port is 80 (1080 for
// socks). Entries that name no host are skipped.
std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme);

// Whether the Windows bypass list (ProxyOverride: entries separated by ';',
// ',' or white space) sends the URL's host past the proxy: "<local>" matches
// a host without a dot, other entries are host patterns in any letter case
// where '*' matches any run of characters ("*.example.com", "10.*"),
// optionally with a scheme before them ("https://*.example.com": that scheme
// only) and a port after them (":8080": that port only).
bool bypasses_proxy(std::string_view bypass_list, std::string_view url);

// The static settings' answer for a URL: direct when the list has no proxy
// for its scheme or the bypass list names its host, else that proxy.
Proxy proxy_from_settings(std::string_view url, std::string_view proxy_list, std::string_view bypass_list);

}  // namespace orv::http
