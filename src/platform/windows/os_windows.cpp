// The process environment, random bytes, the user's folders and error texts
// on Windows (core/os.h, core/os_error.h).
#include "platform/windows/wide.h"
// after windows.h
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/os.h"
#include "core/os_error.h"

namespace orv {
namespace {

// GetLastError numbers. Their texts come from the system in the user's
// language; the common ones are equivalent to the standard's conditions, so
// callers compare with std::errc on every system.
class WindowsCategory final : public std::error_category {
 public:
  // Categories compare by address, not by name, so a code made here never equals one from
  // std::system_category, even with the same number.
  const char* name() const noexcept override { return "system"; }

  std::string message(int err) const override { return os_error_text(err); }

  // Comparing an error code with std::errc asks the code's category for this condition. Several
  // numbers share one condition, so the mapping cannot be turned back: a sharing violation and a
  // lock violation both become device_or_resource_busy.
  std::error_condition default_error_condition(int err) const noexcept override {
    switch (static_cast<DWORD>(err)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_INVALID_ACCESS:
      case ERROR_CURRENT_DIRECTORY:
        return std::errc::permission_denied;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_BUSY:
        return std::errc::device_or_resource_busy;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME:
        return std::errc::invalid_argument;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_CANT_RESOLVE_FILENAME:
        return std::errc::too_many_symbolic_link_levels;
      case ERROR_WRITE_PROTECT:
        return std::errc::read_only_file_system;
      case ERROR_NOT_SAME_DEVICE:
        return std::errc::cross_device_link;
      case ERROR_INVALID_HANDLE:
        return std::errc::bad_file_descriptor;
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
      case ERROR_PIPE_NOT_CONNECTED:
        return std::errc::broken_pipe;
      case ERROR_NOT_SUPPORTED:
      case ERROR_CALL_NOT_IMPLEMENTED:
        return std::errc::not_supported;
      case ERROR_OPERATION_ABORTED:
        return std::errc::operation_canceled;
      case ERROR_TIMEOUT:
      case WAIT_TIMEOUT:
        return std::errc::timed_out;
      default:
        // An unlisted number stays in this category, so it matches no std::errc value but keeps
        // its number and text.
        return {err, *this};
    }
  }
};

}  // namespace

// A single static object, because a second instance would have another address and its codes would
// compare unequal to these.
const std::error_category& os_category() {
  static const WindowsCategory category;
  return category;
}

// Call it straight after the failed call, before another system call can replace the thread's last
// error. The braces evaluate left to right, so the number is read before os_category() runs.
std::error_code last_os_error() { return {static_cast<int>(::GetLastError()), os_category()}; }

// With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
// argument, hence the cast of &text; LocalFree must release it. IGNORE_INSERTS is needed because
// no arguments are passed for placeholders such as %1 in a message.
std::string os_error_text(int err) {
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? win::to_utf8(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // The system's texts end in a line break.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  // Reached when the system has no text for the number or only line breaks and spaces: 99999
  // without a text gives "Unknown error 99999".
  if (out.empty()) return "Unknown error " + std::to_string(err);
  return out;
}

std::string os_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

namespace os {

// Tells an unset variable (nullopt) from one set to nothing (an empty string). An empty name, or
// one with '=' in it, counts as unset without asking the system.
std::optional<std::string> env(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  const std::wstring wide_name = win::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    // On success n leaves out the terminating NUL, so it is below the buffer's size. A value of
    // 300 characters returns 301 at first; the buffer grows to 301 and the second call returns
    // 300. The loop also covers a value that grows between two calls.
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is both "not set" and an empty value; only the error tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::to_utf8(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

EnvList environment() {
  EnvList out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of NUL-terminated entries closed by an empty one, so each step skips the
  // entry and its NUL, and a NUL at the start of an entry ends the loop.
  for (const wchar_t* at = block; *at != L'\0';) {
    const std::wstring_view entry(at);
    at += entry.size() + 1;
    const size_t eq = entry.find(L'=');
    // Windows keeps entries that begin with '=', such as "=C:=C:\\dir" for a drive's current
    // folder; they have no usable name. The split is at the first '=', so "A=b=c" gives "A" and
    // "b=c".
    if (eq == std::wstring_view::npos || eq == 0) continue;
    out.emplace_back(win::to_utf8(entry.substr(0, eq)), win::to_utf8(entry.substr(eq + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

namespace {

// The pieces of a ";"-separated list, each without the quotes around it;
// empty ones are left out.
std::vector<std::wstring> list_items(std::string_view list) {
  std::vector<std::wstring> out;
  for (;;) {
    // Without a further semicolon the piece runs to the end of the list, and that same value ends
    // the loop below. So a;;"b c" gives a and b c, and an empty list gives no items.
    const size_t semicolon = std::min(list.find(';'), list.size());
    std::string_view item = list.substr(0, semicolon);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) out.push_back(win::to_wide(item));
    if (semicolon == list.size()) return out;
    list.remove_prefix(semicolon + 1);
  }
}

// The length check comes first because the subtraction below would wrap for an end longer than the
// text. For "tool.EXE" and ".exe" the four characters from offset 4 are compared, ignoring case by
// ordinal rules rather than the user's language.
bool ends_with_any_case(const std::wstring& text, const std::wstring& end) {
  if (end.size() > text.size()) return false;
  return ::CompareStringOrdinal(text.c_str() + (text.size() - end.size()), static_cast<int>(end.size()), end.c_str(),
                                static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Takes bare names only: a slash, backslash or colon would let the name choose its own folder or
// drive. The result is the first match that exists and is not a folder; the file is not opened.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  const std::wstring wide_name = win::to_wide(name);
  const std::vector<std::wstring> extensions = list_items(env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
  std::vector<std::wstring> names;
  if (std::any_of(extensions.begin(), extensions.end(),
                  [&](const std::wstring& extension) { return ends_with_any_case(wide_name, extension); })) {
    names.push_back(wide_name);
  } else {
    // A name without a listed extension is tried only with one added: "tool.1" becomes
    // "tool.1.COM", "tool.1.EXE" and so on, never plain "tool.1".
    for (const auto& extension : extensions) names.push_back(wide_name + extension);
  }
  // Folders are the outer loop, so an earlier folder wins whatever the extension; within one
  // folder the order of PATHEXT decides.
  for (const std::wstring& dir : list_items(path_value)) {
    for (const std::wstring& file_name : names) {
      const std::filesystem::path file = std::filesystem::path(dir) / file_name;
      const DWORD attributes = ::GetFileAttributesW(file.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return file;
    }
  }
  return std::nullopt;
}

// Fills the whole span or returns an error. After an error the front of the span may already be
// filled, so the caller must not use its contents. An empty span succeeds without a call.
std::error_code random_bytes(std::span<std::byte> out) {
  while (!out.empty()) {
    // The system call takes a 32-bit length, so a larger span is filled in pieces: 4294967300
    // bytes take one piece of 4294967295 and one of 5.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size(), ULONG_MAX));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS reports failure as a negative value and does not set the last error, so a
    // generic I/O error is returned.
    if (status < 0) return std::make_error_code(std::errc::io_error);
    out = out.subspan(chunk);
  }
  return {};
}

namespace {

// Returns an empty path when the system cannot name the folder. The string is freed on both
// outcomes, which is fine for a null pointer too.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) out = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

// Each folder is looked up on its own, so one failure leaves only that member empty; callers have
// to check the member they use.
UserFolders user_folders() {
  return UserFolders{
      .config = known_folder(FOLDERID_RoamingAppData),
      .data = known_folder(FOLDERID_LocalAppData),
      .downloads = known_folder(FOLDERID_Downloads),
      .home = known_folder(FOLDERID_Profile),
  };
}

}  // namespace os
}  // namespace orv
