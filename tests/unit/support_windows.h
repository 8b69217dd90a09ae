// What the unit tests' services take from the operating system on Windows,
// and the text conversion the tests' own Win32 calls need. Included by
// support.h.
//
// The services start processes with the Windows launcher. The Windows back
// end has no terminal for them yet: the services get a stand-in that refuses
// every session with a clear error; a test that opened one would fail with
// that error, never pass without its process.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness_term/terminal.h"
#include "lib/process.h"
#include "platform/windows/process_windows.h"

namespace orv::test {

// UTF-8 to UTF-16 for the tests' own Win32 calls.
inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline constexpr const char* kNoProcessesHere = "this test build starts no process on Windows";

using SystemProcesses = win::WindowsProcessLauncher;

class SystemTerminal final : public TerminalBackend {
 public:
  std::string login_shell(const EnvList&) const override { return "cmd.exe"; }
  Result<std::unique_ptr<TermSession>> open(const TermOptions&, EventSink&) override { return Error{kNoProcessesHere}; }
};

// Whether a read-only file here refuses to be written. Wine keeps read-only
// as the missing write permission of the file on the machine beneath it,
// which does not stop a Wine run by that machine's administrator (root); on
// Windows it always holds.
inline bool read_only_files_hold() {
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t probe[MAX_PATH + 1] = {};
  if (::GetTempPathW(MAX_PATH + 1, folder) == 0 || ::GetTempFileNameW(folder, L"orv", 0, probe) == 0) return true;
  ::SetFileAttributesW(probe, FILE_ATTRIBUTE_READONLY);
  const HANDLE opened = ::CreateFileW(probe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened != INVALID_HANDLE_VALUE) ::CloseHandle(opened);
  ::SetFileAttributesW(probe, FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(probe);
  return opened == INVALID_HANDLE_VALUE;
}

// This test program's own file.
inline std::filesystem::path this_program() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);
  }
}

}  // namespace orv::test
