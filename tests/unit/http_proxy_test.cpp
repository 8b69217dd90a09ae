// Which way a request goes: the Windows proxy list and bypass rules as text,
// and the client taking the way a request names (one proxy, direct, or the
// user's settings) against loopback peers standing in for proxy and server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "../fixtures/http_peer.h"
#include "lib/http.h"
#include "support.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// Position in the list does not decide. For https, "socks=sock.corp:1081;every.corp:8080" yields
// every.corp although the socks entry stands first, and "every.corp:8080;https=secure.corp:1"
// yields secure.corp although the general entry does. Among general entries the earlier usable one
// wins.
TEST(ProxyList, TheEntryForTheSchemeThenOneForEveryThenSocks) {
  struct Case {
    const char* list;
    const char* scheme;
    // Empty when the list has nothing for the scheme, so an entry for http alone leaves https
    // without a proxy instead of being borrowed for it.
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {"proxy.corp", "http", "http://proxy.corp:80"},
      {"http=web.corp:3128;https=secure.corp:3129", "https", "http://secure.corp:3129"},
      {"http=web.corp:3128;https=secure.corp:3129", "http", "http://web.corp:3128"},
      {"HTTPS=secure.corp:3129", "https", "http://secure.corp:3129"},
      {"http=web.corp:3128", "https", std::nullopt},
      {"ftp=files.corp:21", "http", std::nullopt},
      {"socks=sock.corp:1081", "https", "socks4://sock.corp:1081"},
      {"socks=sock.corp", "http", "socks4://sock.corp:1080"},
      {"socks=sock.corp:1081;every.corp:8080", "https", "http://every.corp:8080"},
      {"every.corp:8080;https=secure.corp:1", "https", "http://secure.corp:1"},
      // A proxy auto-config answer: several, separated by ';' or blanks; the first counts.
      {"first.corp:8080; second.corp:8080", "https", "http://first.corp:8080"},
      {"first.corp:8080 second.corp:8080", "https", "http://first.corp:8080"},
      {"http://named.corp:8080", "https", "http://named.corp:8080"},
      {"https=socks5://s5.corp:9050", "https", "socks5://s5.corp:9050"},
      {"[::1]:3128", "https", "http://[::1]:3128"},
      {"10.0.0.1:3128", "http", "http://10.0.0.1:3128"},
      // What names no usable proxy is skipped, never guessed at.
      {"", "https", std::nullopt},
      {" ; ;", "https", std::nullopt},
      {"https=", "https", std::nullopt},
      {":8080", "https", std::nullopt},
      {"proxy.corp:port", "https", std::nullopt},
      {"ftp://files.corp:21", "https", std::nullopt},
      {"user@proxy.corp:80", "https", std::nullopt},
      {"proxy.corp:port;good.corp:1", "https", "http://good.corp:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::proxy_from_list(c.list, c.scheme), c.proxy) << "'" << c.list << "' for " << c.scheme;
  }
}

TEST(ProxyBypass, LocalNamesPatternsSchemesAndPorts) {
  struct Case {
    const char* list;
    const char* url;
    bool bypassed;
  };
  // Entries may be split by semicolon, comma, blank or tab. A port in an entry is compared with
  // the effective port of the address, so ":443" fits an https address that writes none, while
  // ":8443" does not. An address that cannot be read is not bypassed.
  const Case cases[] = {
      {"<local>", "https://intranet/page", true},
      {"<local>", "https://updates.example.com/x", false},
      {"<LOCAL>", "http://printer/", true},
      {"*.example.com", "https://updates.example.com/x", true},
      {"*.example.com", "https://UPDATES.Example.COM/x", true},
      {"*.example.com", "https://example.com/x", false},
      {"*.example.com", "https://example.com.evil.net/x", false},
      {"10.*", "http://10.1.2.3/", true},
      {"10.*", "http://110.1.2.3/", false},
      {"192.168.*.*", "http://192.168.4.7/", true},
      {"updates.example.com", "https://updates.example.com/", true},
      {"example.com", "https://updates.example.com/", false},
      {"*", "https://anything.example/", true},
      {"a.corp;b.corp , c.corp\tintranet.*", "https://intranet.local/", true},
      {"a.corp;b.corp", "https://c.corp/", false},
      {"", "https://c.corp/", false},
      // A scheme or a port narrows an entry.
      {"https://*.example.com", "https://updates.example.com/", true},
      {"https://*.example.com", "http://updates.example.com/", false},
      {"*.example.com:8443", "https://updates.example.com:8443/", true},
      {"*.example.com:8443", "https://updates.example.com/", false},
      {"*.example.com:443", "https://updates.example.com/", true},
      {"not a url", "::::", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::bypasses_proxy(c.list, c.url), c.bypassed) << "'" << c.list << "' for " << c.url;
  }
}

TEST(ProxySettings, TheStaticSettingsAnswerDirectOrTheProxy) {
  using http::Proxy;
  // The host has dots, so "<local>" does not cover it and the list decides. The next check keeps
  // the list and changes only the bypass rule, which then wins over the list.
  EXPECT_EQ(http::proxy_from_settings("https://updates.example.com/latest.json", "proxy.corp:8080", "<local>"),
            Proxy::via("http://proxy.corp:8080"));
  EXPECT_EQ(http::proxy_from_settings("https://updates.example.com/latest.json", "proxy.corp:8080", "*.example.com"),
            Proxy::direct());
  // The list serves http only and the address is https, so no proxy is found and the answer is
  // direct, not an error.
  EXPECT_EQ(http::proxy_from_settings("https://updates.example.com/latest.json", "http=web.corp:80", ""),
            Proxy::direct());
  // An unreadable address gives direct even though this list has an entry for every scheme.
  EXPECT_EQ(http::proxy_from_settings("no address", "proxy.corp:8080", ""), Proxy::direct());
}

// Stands for the platform's reading of the user's settings, counting what it is asked.
class FixedResolver : public http::ProxyResolver {
 public:
  explicit FixedResolver(http::Proxy answer) : answer_(std::move(answer)) {}
  http::Proxy proxy_for(std::string_view) override {
    // Counted before answering, so a test can tell "not asked" from "asked and answered direct".
    ++asked;
    return answer_;
  }
  std::atomic<int> asked{0};

 private:
  http::Proxy answer_;
};

// The installed resolver is shared by all requests, so it must not outlive its test. The
// destructor clears it and does not put back an earlier one: once an inner guard ends, none is
// installed, even if an outer guard is still alive.
class ResolverGuard {
 public:
  explicit ResolverGuard(std::shared_ptr<http::ProxyResolver> r) { http::set_proxy_resolver(std::move(r)); }
  ~ResolverGuard() { http::set_proxy_resolver(nullptr); }
};

// A default-constructed Proxy stands for the user's settings, so callers pass Proxy{} for that and
// via() or direct() to override it. The time limit keeps a peer that never answers from hanging
// the test run.
Result<http::Response> fetch(const std::string& url, http::Proxy proxy) {
  http::Request request;
  request.url = url;
  request.time_limit = 10s;
  request.proxy = std::move(proxy);
  return http::perform(request);
}

// The proxy peer answers requests for addresses that do not exist: only a
// request that went through it gets that answer.
constexpr const char* kFarAddress = "http://updates.invalid/updater/latest.json";

// A client talking to an HTTP proxy puts the whole address in the request line, not just the path.
// That is why the route is registered under the full address and the recorded path is compared
// with it.
TEST(HttpProxy, ARequestGoesThroughTheProxyItNames) {
  test::HttpPeer proxy;
  proxy.route(kFarAddress, test::respond(200, "through the proxy"));
  const auto r = fetch(kFarAddress, http::Proxy::via(proxy.url()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "through the proxy");
  // Stops the test here if nothing arrived, since the next line indexes the first request.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].path, kFarAddress);
}

TEST(HttpProxy, DirectIgnoresTheEnvironmentsProxy) {
  test::HttpPeer proxy;
  proxy.route(kFarAddress, test::respond(200, "through the proxy"));
  // The lower-case name matters: libcurl does not read HTTP_PROXY for http addresses. A no_proxy
  // inherited from the shell, which it reads in either case, could exempt the far host and spoil
  // the second fetch, so both spellings are covered.
  const test::EnvGuard http_proxy("http_proxy", proxy.url().c_str());
  const test::EnvGuard no_proxy("no_proxy", nullptr);
  const test::EnvGuard upper_no_proxy("NO_PROXY", nullptr);

  const auto direct = fetch(kFarAddress, http::Proxy::direct());
  // The body is read only when the check fails, which is when there is a response to read.
  EXPECT_FALSE(direct.ok()) << "went through the environment's proxy: " << direct->body;
  // Has to come before the next fetch, which does reach the proxy and would fill the list.
  EXPECT_TRUE(proxy.requests().empty());

  // Without a resolver the user's settings are the environment's, as libcurl reads them.
  const auto by_environment = fetch(kFarAddress, http::Proxy{});
  ASSERT_TRUE(by_environment.ok()) << by_environment.error();
  EXPECT_EQ(by_environment->body, "through the proxy");
}

TEST(HttpProxy, TheUserSettingsAskTheResolverExceptForLoopback) {
  test::HttpPeer proxy;
  proxy.route(kFarAddress, test::respond(200, "through the proxy"));
  test::HttpPeer local;
  local.route("/api/tags", test::respond(200, R"({"models":[]})"));
  // The test keeps its own share of the resolver so it can read the count after handing it over.
  auto resolver = std::make_shared<FixedResolver>(http::Proxy::via(proxy.url()));
  const ResolverGuard installed(resolver);

  const auto remote = fetch(kFarAddress, http::Proxy{});
  ASSERT_TRUE(remote.ok()) << remote.error();
  EXPECT_EQ(remote->body, "through the proxy");
  EXPECT_EQ(resolver->asked, 1);

  // A local server (Ollama) is reached directly whatever the settings say.
  const auto local_reply = fetch(local.url("/api/tags"), http::Proxy{});
  ASSERT_TRUE(local_reply.ok()) << local_reply.error();
  EXPECT_EQ(local_reply->status, 200);
  // Still 1 from the remote fetch: for loopback the resolver is not even asked, rather than asked
  // and overruled.
  EXPECT_EQ(resolver->asked, 1);
  EXPECT_EQ(proxy.requests().size(), 1u);

  // A resolver answering direct: nothing reaches the proxy, the name does not resolve.
  const ResolverGuard direct(std::make_shared<FixedResolver>(http::Proxy::direct()));
  // With a working proxy in the environment, a direct answer that fell back to the environment
  // would succeed and show up as a second request.
  const test::EnvGuard http_proxy("http_proxy", proxy.url().c_str());
  EXPECT_FALSE(fetch(kFarAddress, http::Proxy{}).ok());
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace orv
