// The program's version ("0.1.2"). It lives in one small object of its own,
// not in the generated build settings, so that a test build can link a second
// executable that differs from the program only in this object.
#pragma once

namespace orv::build {

extern const char kVersion[];

}  // namespace orv::build
