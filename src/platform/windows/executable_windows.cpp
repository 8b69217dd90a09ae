#include "platform/windows/executable_windows.h"

#include <string>

#include "core/os_error.h"
#include "platform/windows/wide.h"

namespace orv::win {

Result<std::filesystem::path> running_executable() {
  // A long path (the manifest allows them) needs more than MAX_PATH; 32,767
  // is the longest a Windows path can be.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{"cannot find the program's own file: " + os_error_text()};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() > 32767) return Error{"cannot find the program's own file: its path is too long"};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace orv::win
