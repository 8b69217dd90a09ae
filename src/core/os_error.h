// The operating system's text for an error number, as the system words it
// ("No such file or directory"). Callers pass it on as it comes.
#pragma once

#include <cerrno>
#include <string>

namespace orv {

// The text for err (errno by default, read at the call). Safe from any thread,
// unlike strerror, whose buffer is shared.
std::string os_error_text(int err = errno);

}  // namespace orv
