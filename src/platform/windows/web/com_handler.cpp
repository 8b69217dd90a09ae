/*
 * Moves text across the engine's boundary, where whoever receives a string frees it with
 * CoTaskMemFree.
 */
#include "platform/windows/web/com_handler.h"

namespace orv::win {

std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

LPWSTR engine_text(std::wstring_view text) {
  // The extra element holds the terminator, which copy() does not write: three characters need
  // four elements.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

}  // namespace orv::win
