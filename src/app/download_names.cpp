#include "app/download_names.h"

#include "core/text.h"

namespace orv {
namespace {

constexpr std::string_view kFallback = "download";
constexpr size_t kMaxExtension = 16;

// Where the extension starts ("" when there is none): the last dot that is not
// the first character, moved back over a ".tar" before it.
size_t extension_start(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  const std::string_view stem = name.substr(0, dot);
  if (stem.size() > 4 && text::to_lower_ascii(stem.substr(stem.size() - 4)) == ".tar") return dot - 4;
  return dot;
}

// The longest start of valid UTF-8 that fits in `bytes`, cut before a
// character, never inside one.
std::string_view cut_utf8(std::string_view utf8, size_t bytes) {
  if (utf8.size() <= bytes) return utf8;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  const std::string valid = text::utf8_lossy(suggested);
  std::string clean;
  for (const char32_t c : text::decode_utf8(valid)) {
    // C0, DEL, C1 and the line and paragraph separators.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) continue;
    text::append_utf8(clean, c);
  }
  std::string_view name = text::trim(clean);
  while (!name.empty() && name.front() == '.') name = text::trim_start(name.substr(1));
  if (name.empty()) return std::string(kFallback);
  if (name.size() <= kMaxDownloadName) return std::string(name);
  const size_t ext_at = extension_start(name);
  std::string_view extension = name.substr(ext_at);
  if (extension.size() > kMaxExtension) extension = {};
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(text::trim(cut_utf8(stem, kMaxDownloadName - extension.size()))) + std::string(extension);
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const size_t ext_at = extension_start(name);
  return std::string(name.substr(0, ext_at)) + " (" + std::to_string(n) + ")" + std::string(name.substr(ext_at));
}

}  // namespace orv
