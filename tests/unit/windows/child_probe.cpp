// A child for the launcher's tests:
//   child_probe echo CODE     copies its standard input to its standard
//                             output, then exits with CODE
//   child_probe stderr TEXT   writes TEXT to standard error, "out" to output
//   child_probe sleep MS FILE sleeps MS milliseconds, then creates FILE
//   child_probe spawn MS FILE starts `child_probe sleep MS FILE`, writes its
//                             id and a line break to standard output and
//                             exits at once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

namespace {

bool write_all(HANDLE to, const std::string& bytes) {
  DWORD written = 0;
  return ::WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 90;
  const std::wstring mode = argv[1];
  if (mode == L"echo") {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
      if (!write_all(::GetStdHandle(STD_OUTPUT_HANDLE), std::string(buf, n))) return 91;
    }
    return _wtoi(argv[2]);
  }
  if (mode == L"stderr") {
    write_all(::GetStdHandle(STD_ERROR_HANDLE), narrow(argv[2]));
    write_all(::GetStdHandle(STD_OUTPUT_HANDLE), "out");
    return 0;
  }
  if (argc < 4) return 92;
  if (mode == L"sleep") {
    ::Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    const HANDLE file = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 93;
    ::CloseHandle(file);
    return 0;
  }
  if (mode == L"spawn") {
    wchar_t self[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 94;
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + argv[2] + L" \"" + argv[3] + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started)) {
      return 95;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    write_all(::GetStdHandle(STD_OUTPUT_HANDLE), std::to_string(started.dwProcessId) + "\n");
    return 0;
  }
  return 96;
}
