// The clipboard's text on Windows, for pasting into our own terminal when its
// paste key is a system-wide hot key (the page then never sees the keys).
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace orv::win {

// UI thread. The clipboard's Unicode text as UTF-8; "" when it holds no text.
// Text longer than `max_bytes` once in UTF-8 is an error: the terminal would
// refuse it whole anyway, and it is never copied out in full.
Result<std::string> clipboard_text(size_t max_bytes);

// UI thread. Puts `text` (UTF-8) on the clipboard; for tests and for a page's
// copy.
Status set_clipboard_text(const std::string& text);

}  // namespace orv::win
