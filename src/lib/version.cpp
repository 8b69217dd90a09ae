#include "lib/version.h"

namespace orv::build {

// ORVANE_VERSION_TEXT is given to this one object by the build.
const char kVersion[] = ORVANE_VERSION_TEXT;

}  // namespace orv::build
