#include "platform/windows/clipboard_windows.h"

#include <chrono>
#include <cwchar>
#include <thread>

#include "core/os_error.h"
#include "platform/windows/wide.h"

namespace orv::win {
namespace {

// Another program may hold the clipboard for a moment: a few tries.
bool open_clipboard() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::OpenClipboard(nullptr)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct ClipboardOpen {
  ~ClipboardOpen() { ::CloseClipboard(); }
};

}  // namespace

Result<std::string> clipboard_text(size_t max_bytes) {
  if (!open_clipboard()) return Error{"the clipboard is held by another program: " + os_error_text()};
  ClipboardOpen open;
  HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
  if (!data) return std::string();
  const auto* text = static_cast<const wchar_t*>(::GlobalLock(data));
  if (!text) return Error{"cannot read the clipboard: " + os_error_text()};
  // The text ends at its first zero, within the block's size whatever it holds.
  const size_t capacity = ::GlobalSize(data) / sizeof(wchar_t);
  const size_t length = ::wcsnlen(text, capacity);
  // A UTF-16 unit is at least one UTF-8 byte: a text of more units is too
  // long before it is converted.
  if (length > max_bytes) {
    ::GlobalUnlock(data);
    return Error{"the clipboard's text is larger than " + std::to_string(max_bytes) + " bytes"};
  }
  std::string utf8 = to_utf8(std::wstring_view(text, length));
  ::GlobalUnlock(data);
  if (utf8.size() > max_bytes) {
    return Error{"the clipboard's text is larger than " + std::to_string(max_bytes) + " bytes"};
  }
  return utf8;
}

Status set_clipboard_text(const std::string& text) {
  const std::wstring wide = to_wide(text);
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (!block) return Error{os_error_text()};
  auto* target = static_cast<wchar_t*>(::GlobalLock(block));
  std::wmemcpy(target, wide.c_str(), wide.size() + 1);
  ::GlobalUnlock(block);
  if (!open_clipboard()) {
    ::GlobalFree(block);
    return Error{"the clipboard is held by another program: " + os_error_text()};
  }
  ClipboardOpen open;
  ::EmptyClipboard();
  if (!::SetClipboardData(CF_UNICODETEXT, block)) {
    const std::string why = os_error_text();
    ::GlobalFree(block);
    return Error{why};
  }
  return ok_status();
}

}  // namespace orv::win
