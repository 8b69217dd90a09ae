// What the unit tests' services take from the Linux back end: its process
// launcher and terminal, and this test program's own file. Included by
// support.h; tests of the back end itself include its headers on their own.
#pragma once

#include <filesystem>

#include "platform/linux/install/executable_linux.h"
#include "platform/posix/process_posix.h"
#include "platform/posix/pty_posix.h"

namespace orv::test {

using SystemProcesses = posix::PosixProcessLauncher;
using SystemTerminal = posix::PosixTerminal;

inline std::filesystem::path this_program() { return posix::running_executable().value(); }

}  // namespace orv::test
