/*
 * Chooses the proxy for one URL from the current user's Windows settings. Each request reads the
 * settings afresh, from WinHTTP first and from the registry for what WinHTTP leaves empty. If
 * auto-detection is on or a script address is set, WinHTTP is asked to evaluate the auto-config
 * script for the URL; failing that, the static proxy and bypass lists decide. Nothing is cached
 * between requests, so an auto-config lookup can block the calling thread each time.
 */
#include "platform/windows/proxy_windows.h"

#include <winhttp.h>

#include "core/log.h"

namespace orv::win {
namespace {

// A string WinHTTP allocated for the caller.
std::string take_global(LPWSTR text) {
  // Takes ownership: the pointer is dead after this call, so pass each string once. Null,
  // WinHTTP's way of leaving a field unset, gives an empty string.
  if (text == nullptr) return {};
  std::string out = to_utf8(text);
  ::GlobalFree(text);
  return out;
}

// Asks for the size first, then reads. Sizes are in bytes: "abc" with its NUL reports 8, the
// buffer gets 8 / 2 + 1 = 5 characters, and the final resize cuts it back to 3.
std::optional<std::wstring> registry_string(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// A missing value and one of another type both give nothing, so the caller picks the default.
std::optional<DWORD> registry_dword(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// Owns one WinHTTP session for the length of a lookup. Opening may fail and leave the handle null,
// so check get() before use; copying is disabled because two owners would close the same handle.
class Session {
 public:
  Session()
      : handle_(::WinHttpOpen(L"OrvaneOS", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                              0)) {
    // A network without WPAD or a script's server that does not answer
    // holds the request up no longer than this.
    if (handle_) ::WinHttpSetTimeouts(handle_, 5000, 5000, 5000, 5000);
  }
  ~Session() {
    if (handle_) ::WinHttpCloseHandle(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// The auto-config answer for url, or nothing when there is none to be had
// (no script found, the script failed).
std::optional<http::Proxy> auto_config_answer(const ProxySettings& settings, std::string_view url) {
  const Session session;
  if (!session.get()) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  // options keeps only a pointer into this string, so it must live until WinHttpGetProxyForUrl
  // returns. A script address takes precedence: with one set, network detection is not tried here.
  const std::wstring script = to_wide(settings.auto_config_url);
  if (!script.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const std::wstring wide_url = to_wide(url);
  if (!::WinHttpGetProxyForUrl(session.get(), wide_url.c_str(), &options, &info)) {
    log::info("proxy", "no proxy auto-config answer (error ", ::GetLastError(), "); using the static settings");
    return std::nullopt;
  }
  // Both strings are taken before the access type is looked at, so they are freed on either
  // return.
  const std::string list = take_global(info.lpszProxy);
  const std::string bypass = take_global(info.lpszProxyBypass);
  // "No proxy" is a real answer, unlike nullopt: the request goes direct and the static lists are
  // not consulted.
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return http::Proxy::direct();
  return http::proxy_from_settings(url, list, bypass);
}

}  // namespace

ProxySettings read_proxy_settings(const std::wstring& internet_settings) {
  ProxySettings settings;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    settings.auto_detect = config.fAutoDetect != FALSE;
    settings.auto_config_url = take_global(config.lpszAutoConfigUrl);
    settings.proxy_list = take_global(config.lpszProxy);
    settings.bypass_list = take_global(config.lpszProxyBypass);
  }
  // ProxyServer can stay in the registry while the proxy is switched off, so ProxyEnable is
  // checked first. The bypass list is replaced along with the proxy list, so the two come from the
  // same source.
  if (settings.proxy_list.empty() && registry_dword(internet_settings, L"ProxyEnable").value_or(0) != 0) {
    settings.proxy_list = to_utf8(registry_string(internet_settings, L"ProxyServer").value_or(L""));
    settings.bypass_list = to_utf8(registry_string(internet_settings, L"ProxyOverride").value_or(L""));
  }
  if (settings.auto_config_url.empty()) {
    settings.auto_config_url = to_utf8(registry_string(internet_settings, L"AutoConfigURL").value_or(L""));
  }
  return settings;
}

http::Proxy WindowsProxyResolver::proxy_for(std::string_view url) {
  const ProxySettings settings = read_proxy_settings();
  if (settings.auto_detect || !settings.auto_config_url.empty()) {
    // Only a missing answer falls through to the static lists.
    if (auto answer = auto_config_answer(settings, url)) return *answer;
  }
  return http::proxy_from_settings(url, settings.proxy_list, settings.bypass_list);
}

}  // namespace orv::win
