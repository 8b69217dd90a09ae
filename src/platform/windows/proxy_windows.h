// The user's proxy settings on Windows, for the HTTP client (libcurl reads
// none of them there). At start-up:
//
//   orv::http::set_proxy_resolver(std::make_shared<orv::win::WindowsProxyResolver>());
//
// Then every request that names the user's settings (the update check and
// download) goes as those settings say; loopback addresses (a local Ollama)
// always go direct. Any thread.
#pragma once

#include <string>

#include "lib/http_proxy.h"
#include "platform/windows/wide.h"

namespace orv::win {

// The per-user settings as Windows keeps them ("Internet Settings").
struct ProxySettings {
  bool auto_detect = false;     // find a proxy auto-config by WPAD
  std::string auto_config_url;  // a proxy auto-config script's address
  std::string proxy_list;       // the static list ("host:port", "http=h:p;https=h:p")
  std::string bypass_list;      // ProxyOverride ("<local>;*.example.com")
};

// What WinHttpGetIEProxyConfigForCurrentUser reports; when it names no static
// proxy, the values ProxyEnable, ProxyServer and ProxyOverride under
// `internet_settings` (of HKEY_CURRENT_USER), which the system keeps beside
// its own record of the same settings.
ProxySettings read_proxy_settings(
    const std::wstring& internet_settings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

class WindowsProxyResolver : public http::ProxyResolver {
 public:
  // Reads the settings at every request, so a change applies to the next one.
  http::Proxy proxy_for(std::string_view url) override;
};

}  // namespace orv::win
