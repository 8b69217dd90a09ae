// The Windows self-update's text work: which running file is the installed
// copy, and the installer's command line.
#include <gtest/gtest.h>

#include "update/installer_launch.h"

namespace orv::update {
namespace {

TEST(InstallerLaunch, TheInstalledCopyIsTheProgramInTheRecordedFolder) {
  struct Case {
    const char* exe;
    const char* location;
    bool installed;
  };
  // The folder is compared whole, not as a prefix: neither OrvaneOS\bin below it nor OrvaneOS2
  // beside it passes. The last row is refused although folder and record agree as text, because
  // the record is a relative path.
  const Case cases[] = {
      {R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS\orvaneos.exe)",
       R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS)", true},
      {R"(c:\users\ANA\appdata\local\programs\orvaneos\OrvaneOS.EXE)",
       R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS)", true},
      {R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS\orvaneos.exe)",
       R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS\)", true},
      {R"(\\?\C:\Programs\OrvaneOS\orvaneos.exe)", R"(C:/Programs/OrvaneOS)", true},
      {R"(\\server\share\OrvaneOS\orvaneos.exe)", R"(\\server\share\OrvaneOS)", true},
      // A copy elsewhere (a build, a download) updates file by file.
      {R"(C:\Users\ana\Downloads\orvaneos.exe)", R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS)", false},
      {R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS\bin\orvaneos.exe)",
       R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS)", false},
      {R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS\orvaneos-old.exe)",
       R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS)", false},
      {R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS2\orvaneos.exe)",
       R"(C:\Users\ana\AppData\Local\Programs\OrvaneOS)", false},
      // No record, or one that names no folder.
      {R"(C:\Programs\OrvaneOS\orvaneos.exe)", "", false},
      {R"(orvaneos.exe)", R"(\)", false},
      {R"(OrvaneOS\orvaneos.exe)", "OrvaneOS", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_installed_copy(c.exe, c.location), c.installed) << c.exe << " in " << c.location;
  }
}

// The path holds a blank in "a b", so it must stand in quotes or the command line would split
// there; the switches stay outside them. The process id, 4242 here, follows /WAITPID= in plain
// decimal.
TEST(InstallerLaunch, TheInstallerWaitsForThisProcessAndRestartsTheProgram) {
  EXPECT_EQ(
      installer_command_line(R"(C:\Users\ana\AppData\Local\com.orvaneos.desktop\updates\a b\setup.exe)", 4242),
      R"("C:\Users\ana\AppData\Local\com.orvaneos.desktop\updates\a b\setup.exe" /PASSIVE /WAITPID=4242 /RESTART)");
}

}  // namespace
}  // namespace orv::update
