#include "core/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv {
namespace {

#ifdef _WIN32
// The system's texts come in the user's language and differ between Windows
// and Wine ("The system cannot find the file specified." against "File not
// found."): what holds for each is that there is one, without the line break
// the system ends it with, and that it is the one of the number asked for.
TEST(OsError, GivesTheSystemsText) {
  const DWORD known[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_SUCCESS};
  for (const DWORD e : known) {
    const std::string text = os_error_text(static_cast<int>(e));
    EXPECT_FALSE(text.empty()) << e;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << e << ": " << text;
    EXPECT_NE(text.back(), ' ') << e << ": " << text;
  }
  EXPECT_NE(os_error_text(ERROR_FILE_NOT_FOUND), os_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(os_error_text(12345678), "Unknown error 12345678");
  ::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(os_error_text(), os_error_text(ERROR_ACCESS_DENIED));
  ::SetLastError(ERROR_DISK_FULL);
  EXPECT_EQ(last_os_error().message(), os_error_text(ERROR_DISK_FULL));
}
#else
// The system's own wording, also for numbers it has no name for.
TEST(OsError, GivesTheSystemsText) {
  for (const int e : {ENOENT, EISDIR, EACCES, ENOSPC, 0, 12345}) EXPECT_EQ(os_error_text(e), std::strerror(e)) << e;
  errno = ELOOP;
  EXPECT_EQ(os_error_text(), std::strerror(ELOOP));
}
#endif

}  // namespace
}  // namespace orv
