/* A stand-in for the WebView2 SDK's loader, for the probe's tests: what its
   version query answers comes from ORVANE_FAKE_LOADER, "version:<text>",
   "hr:<hex>" (a failure code) or "none" (success and no string). Built a
   second time without the environment function (ORVANE_FAKE_LOADER_PARTIAL). */
#include <objbase.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
  (void)folder;
  *version = NULL;
  wchar_t setting[256];
  const DWORD n = GetEnvironmentVariableW(L"ORVANE_FAKE_LOADER", setting, 256);
  if (n == 0 || n >= 256) return E_UNEXPECTED;
  if (wcsncmp(setting, L"hr:", 3) == 0) return (HRESULT)wcstoul(setting + 3, NULL, 16);
  if (wcsncmp(setting, L"version:", 8) == 0) {
    const size_t bytes = (wcslen(setting + 8) + 1) * sizeof(wchar_t);
    *version = (LPWSTR)CoTaskMemAlloc(bytes);
    if (!*version) return E_OUTOFMEMORY;
    memcpy(*version, setting + 8, bytes);
  }
  return S_OK;
}

#ifndef ORVANE_FAKE_LOADER_PARTIAL
__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder, void* options,
                                             void* handler) {
  (void)browser_folder, (void)user_data_folder, (void)options, (void)handler;
  return E_NOTIMPL;
}
#endif
