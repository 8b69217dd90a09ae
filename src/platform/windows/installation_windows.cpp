/*
 * Decides whether the running program is the copy an installer put in place, and starts a new
 * installer for it. The decision compares the folder in the uninstall record with the program's
 * own path, and is kept for the life of the object. An installation runs in a fixed order: verify
 * the signature, clear old update folders, make a new one, write the installer there, then start
 * it, outside this process's job where that is allowed. Failures come back as an error with text
 * for the user.
 */
#include "platform/windows/installation_windows.h"

#include <array>
#include <cstddef>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/os.h"
#include "update/installer_launch.h"
#include "update/minisign.h"

namespace orv::win {
namespace {

std::string windows_error_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// Asks the registry twice: first for the size in bytes, then for the text. A missing key, a value
// that is not a string, or one that outgrew the buffer between the calls gives nothing.
std::optional<std::wstring> install_location(const std::wstring& key) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size counts bytes and includes the terminator: a 6-character path reports 14, so 7
  // characters plus one spare makes a buffer of 8.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts the terminator and the spare character off again (8 back to 6 in that example); left in,
  // they would make the path unequal to the same path without them.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// The long form of an existing file's name (no 8.3 parts), so two spellings
// of one file compare equal; the name as given when it cannot be had.
std::wstring long_name(const std::wstring& path) {
  const DWORD n = ::GetLongPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD written = ::GetLongPathNameW(path.c_str(), out.data(), n);
  // On success the count leaves out the terminator, so it is below n. A count of n or more means
  // the name grew since the first call and the buffer was not filled.
  if (written == 0 || written >= n) return path;
  out.resize(written);
  return out;
}

// "update-" and 16 random hex digits: a name no other program can guess.
Result<std::string> random_folder_name() {
  std::array<std::byte, 8> bytes{};
  if (const std::error_code e = os::random_bytes(bytes)) return Error{"no random bytes: " + e.message()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "update-";
  for (const std::byte b : bytes) {
    // High half first: the byte 0x3f adds "3", then "f".
    name += kHex[std::to_integer<unsigned>(b) >> 4];
    name += kHex[std::to_integer<unsigned>(b) & 0xf];
  }
  return name;
}

// Folders earlier updates left (their installers ran from them); one still
// in use stays.
void remove_earlier_updates(const std::filesystem::path& updates) {
  std::error_code error;
  // If the folder can't be opened, the error is set and the loop has nothing to visit.
  for (const auto& entry : std::filesystem::directory_iterator(updates, error)) {
    if (!files::utf8_of(entry.path().filename()).starts_with("update-")) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

std::optional<DWORD> breakaway_flags() {
  BOOL in_job = FALSE;
  // A failed query is treated like being in no job: no extra flag.
  if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) || !in_job) return DWORD{0};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The null handle asks about the job this process is in.
  if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)) {
    return std::nullopt;
  }
  const DWORD flags = limits.BasicLimitInformation.LimitFlags;
  if (flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK) return DWORD{0};  // children leave the job by themselves
  if (flags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) return DWORD{CREATE_BREAKAWAY_FROM_JOB};
  return std::nullopt;
}

bool WindowsInstallation::packaged() const {
  // Callers on other threads wait here until the first lookup is done, so packaged_ is not read
  // half-way. An early return also counts as done: the answer then stays false.
  std::call_once(looked_up_, [this] {
    const auto location = install_location(setup_.uninstall_key);
    if (!location || setup_.executable.empty()) {
      log::info("update", "install type: standalone (no installer record)");
      return;
    }
    const std::wstring exe = long_name(setup_.executable.wstring());
    const std::wstring folder = long_name(*location);
    packaged_ = update::is_installed_copy(to_utf8(exe), to_utf8(folder));
    log::info("update", "install type: ",
              packaged_ ? "installed (updates run the installer)" : "standalone (updates replace the file)",
              "; installed copy in ", to_utf8(*location));
  });
  return packaged_;
}

Status WindowsInstallation::install_package(std::string_view bytes, std::string_view signature) {
  // Verified once by the caller; again here, right before anything runs.
  const auto key = minisign::parse_public_key(setup_.public_key);
  if (!key) return Error{"The update public key is not usable: " + key.error()};
  if (auto verified = minisign::verify(*key, signature, bytes); !verified) {
    log::warn("update", "refused to start the installer: ", verified.error());
    return Error{"The installer was not started: " + verified.error()};
  }
  if (setup_.work_root.empty()) return Error{"Couldn't find the program's local folder for the update."};

  const std::filesystem::path updates = setup_.work_root / "updates";
  if (auto made = files::ensure_private_dir(updates); !made) {
    return Error{"Couldn't make the folder " + files::utf8_of(updates) + " for the update: " + made.error()};
  }
  // Must come before the new folder is made, whose name has the same prefix and would be removed
  // too.
  remove_earlier_updates(updates);
  std::filesystem::path folder;
  // Only a name already taken leads to another try, four in all; any other failure ends the
  // installation at once.
  for (int attempt = 0; attempt < 4 && folder.empty(); ++attempt) {
    auto name = random_folder_name();
    if (!name) return Error{"Couldn't make a folder for the update: " + name.error()};
    const std::filesystem::path candidate = updates / files::path_from_utf8(*name);
    const std::error_code e = files::make_private_folder(candidate);
    if (!e) folder = candidate;
    if (e && e != std::errc::file_exists) {
      return Error{"Couldn't make the folder " + files::utf8_of(candidate) + " for the update: " + e.message()};
    }
  }
  if (folder.empty()) return Error{"Couldn't make a new folder for the update in " + files::utf8_of(updates) + "."};
  const std::filesystem::path installer = folder / L"orvaneos-setup.exe";
  if (const std::error_code e = files::create_new(installer, bytes)) {
    return Error{"Couldn't write the installer to " + files::utf8_of(installer) + ": " + e.message()};
  }

  const auto flags = breakaway_flags();
  // Not being able to leave the job doesn't stop the update: the installer is started without the
  // breakaway flag.
  if (!flags) log::warn("update", "this program's job keeps its children: the installer ends if the job does");
  const unsigned long pid = setup_.wait_pid.value_or(::GetCurrentProcessId());
  // Kept in a string of its own because CreateProcessW may write to the command line it is given.
  std::wstring command_line = to_wide(update::installer_command_line(files::utf8_of(installer), pid));
  const std::wstring application = installer.wstring();
  const std::wstring working_folder = folder.wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        flags.value_or(0) | CREATE_UNICODE_ENVIRONMENT, nullptr, working_folder.c_str(), &startup,
                        &process)) {
    // Read before the clean-up, whose own system calls could replace the error code.
    const DWORD error = ::GetLastError();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return Error{"Couldn't start the installer " + files::utf8_of(installer) + ": " + windows_error_text(error)};
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Closing the handles above doesn't end the installer, and the process id stays in the
  // structure. The folder is kept, since the installer runs from it; the next installation removes
  // it.
  log::info("update", "started the installer (process ", process.dwProcessId, "); it waits for process ", pid);
  return ok_status();
}

}  // namespace orv::win
