// The user's proxy settings as Windows keeps them (the per-user "Internet
// Settings" values), read back by the resolver, and a request that follows
// them through a loopback proxy.
#include "platform/windows/proxy_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "../../fixtures/http_peer.h"
#include "../support.h"
#include "lib/http.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

const wchar_t* const kSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Sets the three values for the test and puts back what was there.
class InternetSettings {
 public:
  InternetSettings() {
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                                &key_, nullptr),
              ERROR_SUCCESS);
    for (auto& saved : saved_) saved.data = read(saved.name, saved.type);
  }
  ~InternetSettings() {
    for (const auto& saved : saved_) {
      if (saved.data) {
        ::RegSetValueExW(key_, saved.name, 0, saved.type, reinterpret_cast<const BYTE*>(saved.data->data()),
                         static_cast<DWORD>(saved.data->size()));
      } else {
        ::RegDeleteValueW(key_, saved.name);
      }
    }
    ::RegCloseKey(key_);
  }
  InternetSettings(const InternetSettings&) = delete;
  InternetSettings& operator=(const InternetSettings&) = delete;

  void set(DWORD enable, const std::string& server, const std::string& bypass) {
    ASSERT_EQ(
        ::RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable),
        ERROR_SUCCESS);
    set_text(L"ProxyServer", server);
    set_text(L"ProxyOverride", bypass);
  }
  void set_auto_config(const std::string& url) { set_text(L"AutoConfigURL", url); }

 private:
  struct Saved {
    const wchar_t* name;
    DWORD type;
    std::optional<std::string> data;
  };
  std::optional<std::string> read(const wchar_t* name, DWORD& type) const {
    DWORD size = 0;
    if (::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::string data(size, '\0');
    if (::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    data.resize(size);
    return data;
  }
  void set_text(const wchar_t* name, const std::string& value) {
    const std::wstring wide = test::wide(value);
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                               static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  Saved saved_[4] = {{L"ProxyEnable", REG_DWORD, {}},
                     {L"ProxyServer", REG_SZ, {}},
                     {L"ProxyOverride", REG_SZ, {}},
                     {L"AutoConfigURL", REG_SZ, {}}};
};

TEST(WindowsProxy, TheResolverGivesWhatTheUsersSettingsSay) {
  InternetSettings settings;
  win::WindowsProxyResolver resolver;
  const std::string url = "https://updates.example.com/updater/latest.json";

  settings.set(1, "proxy.corp:8080", "<local>;10.*");
  EXPECT_EQ(resolver.proxy_for(url), http::Proxy::via("http://proxy.corp:8080"));
  EXPECT_EQ(resolver.proxy_for("http://intranet/x"), http::Proxy::direct());
  EXPECT_EQ(resolver.proxy_for("http://10.2.3.4/x"), http::Proxy::direct());

  settings.set(1, "http=web.corp:3128;https=secure.corp:3129;socks=sock.corp:1080", "*.example.org");
  EXPECT_EQ(resolver.proxy_for(url), http::Proxy::via("http://secure.corp:3129"));
  EXPECT_EQ(resolver.proxy_for("http://updates.example.com/x"), http::Proxy::via("http://web.corp:3128"));
  EXPECT_EQ(resolver.proxy_for("https://files.example.org/x"), http::Proxy::direct());

  settings.set(1, "proxy.corp:8080", "*.example.com");
  EXPECT_EQ(resolver.proxy_for(url), http::Proxy::direct());

  // Turned off, the list no longer counts.
  settings.set(0, "proxy.corp:8080", "");
  EXPECT_EQ(resolver.proxy_for(url), http::Proxy::direct());
}

TEST(WindowsProxy, ARequestFollowsTheUsersSettingsThroughTheProxy) {
  test::HttpPeer proxy;
  const std::string remote = "http://updates.invalid/updater/latest.json";
  proxy.route(remote, test::respond(200, R"({"version":"9.9.9"})"));
  InternetSettings settings;
  settings.set(1, "127.0.0.1:" + std::to_string(proxy.port()), "<local>");
  http::set_proxy_resolver(std::make_shared<win::WindowsProxyResolver>());

  http::Request request;
  request.url = remote;
  request.time_limit = 20s;
  const auto response = http::perform(request);
  http::set_proxy_resolver(nullptr);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, R"({"version":"9.9.9"})");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].path, remote);
}

// A proxy auto-config script named by the settings answers before the static
// list; the script's server is reached directly.
TEST(WindowsProxy, AnAutoConfigScriptAnswersBeforeTheStaticList) {
  test::HttpPeer proxy;
  const std::string remote = "http://updates.invalid/updater/latest.json";
  proxy.route(remote, test::respond(200, "through the script's proxy"));
  test::HttpPeer scripts;
  scripts.route("/proxy.pac", test::respond(200,
                                            "function FindProxyForURL(url, host) {\n"
                                            "  if (dnsDomainIs(host, \".direct.invalid\")) return \"DIRECT\";\n"
                                            "  return \"PROXY 127.0.0.1:" +
                                                std::to_string(proxy.port()) + "\";\n}\n")
                                  .with_header("Content-Type", "application/x-ns-proxy-autoconfig"));
  InternetSettings settings;
  settings.set(1, "static.corp:8080", "");
  settings.set_auto_config(scripts.url("/proxy.pac"));

  win::WindowsProxyResolver resolver;
  EXPECT_EQ(resolver.proxy_for(remote), http::Proxy::via("http://127.0.0.1:" + std::to_string(proxy.port())));
  EXPECT_EQ(resolver.proxy_for("https://www.direct.invalid/"), http::Proxy::direct());

  // A script that cannot be fetched leaves the static list.
  settings.set_auto_config(scripts.url("/missing.pac"));
  EXPECT_EQ(resolver.proxy_for(remote), http::Proxy::via("http://static.corp:8080"));
}

}  // namespace
}  // namespace orv
