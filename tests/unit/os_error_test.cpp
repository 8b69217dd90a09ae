#include "core/os_error.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orv {
namespace {

// The system's own wording, also for numbers it has no name for.
TEST(OsError, GivesTheSystemsText) {
  for (const int e : {ENOENT, EISDIR, EACCES, ENOSPC, 0, 12345}) EXPECT_EQ(os_error_text(e), std::strerror(e)) << e;
  errno = ELOOP;
  EXPECT_EQ(os_error_text(), std::strerror(ELOOP));
}

}  // namespace
}  // namespace orv
