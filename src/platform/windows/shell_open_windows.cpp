/*
 * Opens addresses through the Windows shell and moves finished downloads to their final names.
 * take_link acts on the decision it gets for an address: it leaves navigation to the caller, logs
 * a refusal, or posts a task that ends in open_with_default_handler. The download functions are
 * separate from that path: one finds the folder, the other claims a free name in it. Failures come
 * back as text fit for a message, built from the system's error where there is one.
 */
#include "platform/windows/shell_open_windows.h"

#include "platform/windows/wide.h"
// After windows.h.
#include <objbase.h>
#include <shellapi.h>

#include <system_error>

#include "app/download_names.h"
#include "core/files.h"
#include "core/log.h"
#include "core/os.h"
#include "core/text.h"

namespace orv::win {
namespace {

// How many numbered names are tried before a download gives up.
constexpr int kMaxNumberedNames = 1000;

// An address as the log shows it: a page may hand over megabytes (data:).
std::string for_log(std::string_view address) {
  constexpr size_t kShown = 300;
  const std::string valid = text::utf8_lossy(address);
  // Equal sizes below mean nothing was cut, so the ellipsis marks only a shortened address.
  const std::string_view shown = text::first_code_points(valid, kShown);
  return shown.size() == valid.size() ? valid : std::string(shown) + "…";
}

std::string error_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

}  // namespace

Status open_with_default_handler(std::string_view target) {
  if (target.empty()) return Error{"Nothing to open."};
  const std::wstring wide_target = to_wide(target);
  // COM may be needed by the handler the shell picks (its own rule for callers of ShellExecute).
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ::SetLastError(ERROR_SUCCESS);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide_target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Read before CoUninitialize and the logging, which may change the thread's last error.
  const DWORD error = ::GetLastError();
  // S_FALSE, COM already initialised on this thread, is a success too and needs its matching call.
  // A failure such as RPC_E_CHANGED_MODE must not be matched.
  if (SUCCEEDED(com)) ::CoUninitialize();
  // ShellExecuteW reports success as a value above 32; the HINSTANCE it returns is no real handle.
  if (result > 32) {
    log::info("desktop", "opened with the default handler: ", for_log(target));
    return ok_status();
  }
  // The old return values name a reason of their own; otherwise the thread's last error.
  std::string why;
  switch (result) {
    case SE_ERR_NOASSOC:
      why = "no application is associated with it";
      break;
    case SE_ERR_FNF:
    case SE_ERR_PNF:
      why = "it was not found";
      break;
    case SE_ERR_ACCESSDENIED:
      why = "access is denied";
      break;
    default:
      // The last error was cleared before the call, so a nonzero one is not left over from earlier
      // work. With none set, a result of 8 reads "the shell refused it (8)".
      why = error != ERROR_SUCCESS ? error_text(error) : "the shell refused it (" + std::to_string(result) + ")";
  }
  log::warn("desktop", "could not open ", for_log(target), ": ", why);
  return Error{"Couldn't open " + text::excerpt(target, 200) + ": " + why};
}

LinkAction take_link(std::string_view address, LinkRequest request, UiExecutor& ui) {
  const LinkDecision decision = decide_link(address, request);
  const char* asked = request == LinkRequest::NewWindow ? "new window" : "navigation";
  switch (decision.action) {
    case LinkAction::Navigate:
      break;
    case LinkAction::Refuse:
      log::warn("links", "refused ", asked, " to '", for_log(address), "'");
      break;
    case LinkAction::OpenInBrowser:
    case LinkAction::HandToDesktop:
      log::info("links", link_action_name(decision.action), " (", asked, "): ", decision.address);
      // The task runs after decision is gone, so it captures the address by value. take_link has
      // returned by then: a failed opening shows in the log, not in its result.
      ui.post([target = decision.address] { (void)open_with_default_handler(target); });  // logged there
      break;
  }
  return decision.action;
}

std::filesystem::path download_folder() {
  const os::UserFolders folders = os::user_folders();
  if (!folders.downloads.empty()) return folders.downloads;
  return folders.home / L"Downloads";
}

Result<std::filesystem::path> name_finished_download(const std::filesystem::path& part,
                                                     const std::filesystem::path& folder, std::string_view name) {
  const std::string safe = safe_download_name(name);
  // The move itself tests whether a name is free, which leaves no gap between a check and the move
  // for another program to take it. n runs from 0 to 999.
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    const std::filesystem::path target = folder / files::path_from_utf8(numbered_name(safe, n));
    // Without MOVEFILE_REPLACE_EXISTING a name in use is never taken.
    if (::MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) {
      log::info("downloads", "saved ", files::utf8_of(target));
      return target;
    }
    const DWORD error = ::GetLastError();
    // Only a taken name is worth another number; other errors end the search at once.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
    ::DeleteFileW(part.c_str());
    return Error{"cannot name the file " + files::utf8_of(target) + ": " + error_text(error)};
  }
  ::DeleteFileW(part.c_str());
  return Error{"every name from " + safe + " to " + numbered_name(safe, kMaxNumberedNames - 1) + " is taken"};
}

}  // namespace orv::win
