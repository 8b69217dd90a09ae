#include "core/os_error.h"

#include <cstring>

namespace orv {
namespace {

// strerror_r comes in two forms: the GNU one gives the text (which may or may
// not be the buffer), the POSIX one fills the buffer and gives 0 or an error.
[[maybe_unused]] const char* text_of(const char* gnu_text, const char*) { return gnu_text; }
[[maybe_unused]] const char* text_of(int posix_rc, const char* buffer) { return posix_rc == 0 ? buffer : nullptr; }

}  // namespace

std::string os_error_text(int err) {
  char buffer[256] = "";
  if (const char* text = text_of(::strerror_r(err, buffer, sizeof buffer), buffer); text != nullptr && *text != '\0') {
    return text;
  }
  return "Unknown error " + std::to_string(err);
}

}  // namespace orv
