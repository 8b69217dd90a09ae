// A stand-in for the CLI in the Windows launch tests: it writes the file it
// runs from and the arguments it received, as CommandLineToArgvW splits its
// command line (the rule the CLI's runtime reads its arguments by), to the
// file that ORVANE_ARGV_FILE names: each as UTF-8 followed by a NUL.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');  // the NUL included
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  wchar_t target[MAX_PATH];
  const DWORD target_size = ::GetEnvironmentVariableW(L"ORVANE_ARGV_FILE", target, MAX_PATH);
  if (target_size == 0 || target_size >= MAX_PATH) return 2;
  wchar_t self[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 3;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 4;
  std::string record = utf8(self);
  for (int i = 1; i < argc; ++i) record += utf8(argv[i]);
  ::LocalFree(argv);
  const HANDLE file = ::CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 5;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == record.size() ? 0 : 6;
}
