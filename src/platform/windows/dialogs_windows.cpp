#include "platform/windows/dialogs_windows.h"

#include "platform/windows/wide.h"
// After windows.h.
#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>

#include "core/log.h"
#include "orvane/build_config.h"

namespace orv::win {
namespace {

// Releases a COM interface when it goes out of scope.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread, apartment-threaded as the shell's dialogs need;
// a thread already initialised another way keeps that.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT result_;
};

std::optional<std::string> failed(const char* step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  log::warn("dialogs", "the folder picker could not be shown (", step, ": ", code, ")");
  return std::nullopt;
}

}  // namespace

std::wstring message_box_title() { return to_wide(build::kProductName); }

std::optional<std::string> show_folder_picker(HWND owner, std::string_view title) {
  const ComApartment com;
  Com<IFileOpenDialog> dialog;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.out()));
  if (FAILED(hr) || !dialog) return failed("CoCreateInstance", hr);
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) options = 0;
  hr = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (FAILED(hr)) return failed("SetOptions", hr);
  const std::wstring wide_title = to_wide(title);
  if (!wide_title.empty()) dialog->SetTitle(wide_title.c_str());
  hr = dialog->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(hr)) return failed("Show", hr);
  Com<IShellItem> item;
  hr = dialog->GetResult(item.out());
  if (FAILED(hr) || !item) return failed("GetResult", hr);
  wchar_t* path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr) || path == nullptr) return failed("GetDisplayName", hr);
  std::string chosen = to_utf8(path);
  ::CoTaskMemFree(path);
  return chosen;
}

std::optional<std::string> Win32Dialogs::pick_folder(std::string_view title) {
  return run_on_ui(
      ui_, [this, title = std::string(title)] { return show_folder_picker(owner_ ? owner_() : nullptr, title); });
}

void show_alert(HWND owner, std::string_view message) {
  ::MessageBoxW(owner, to_wide(message).c_str(), message_box_title().c_str(), MB_OK | MB_ICONINFORMATION);
}

bool show_confirm(HWND owner, std::string_view message) {
  return ::MessageBoxW(owner, to_wide(message).c_str(), message_box_title().c_str(),
                       MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1) == IDOK;
}

}  // namespace orv::win
