// The operating system's errors: its own error numbers (errno on POSIX,
// GetLastError on Windows) as std::error_code, and their texts as the system
// words them ("No such file or directory"), in UTF-8. Callers pass the text
// on as it comes. Implemented once per system; any thread.
#pragma once

#include <string>
#include <system_error>

namespace orv {

// The category of the system's own error numbers. Its codes compare equal to
// the std::errc conditions they mean (ENOENT and ERROR_FILE_NOT_FOUND both
// to std::errc::no_such_file_or_directory).
const std::error_category& os_category();

// The calling thread's last system error, read at the call.
std::error_code last_os_error();

// The text for one of the system's error numbers, also for numbers it has no
// name for. Safe from any thread, unlike strerror, whose buffer is shared.
std::string os_error_text(int err);

// The text for the calling thread's last system error, read at the call.
std::string os_error_text();

}  // namespace orv
