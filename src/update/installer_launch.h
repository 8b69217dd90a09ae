// How the Windows build hands an update to its installer, as text work
// tested on every platform: which copy of the program the installer put in
// place, and the installer's command line.
#pragma once

#include <string>
#include <string_view>

namespace orv::update {

// The program's file inside the installer's folder.
inline constexpr std::string_view kInstalledProgramFile = "orvaneos.exe";

// The installer's switches for a self-update: progress only and nothing
// asked, wait for the running program (its process id) to end before
// replacing anything, and start the new version when done.
std::string installer_command_line(std::string_view installer, unsigned long wait_pid);

// True when running_exe is kInstalledProgramFile in install_location (the
// folder the installer recorded), compared as Windows compares names: '/' is
// '\', ASCII letters in any case, a "\\?\" prefix and trailing separators of
// the folder do not count. An empty or relative location names no copy.
bool is_installed_copy(std::string_view running_exe, std::string_view install_location);

}  // namespace orv::update
