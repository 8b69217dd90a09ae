// Where the program's folders are found from the user's environment.
#include "lib/paths.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/os.h"
#include "support.h"

namespace orv {
namespace {

#ifdef _WIN32
// Settings follow the user from machine to machine (the roaming application
// data), logs and the engine's data stay on this one (the local one).
TEST(PathsForUser, FoldersAreTheUsersRoamingAndLocalApplicationData) {
  const std::optional<std::string> roaming = os::env("APPDATA");
  const std::optional<std::string> local = os::env("LOCALAPPDATA");
  // Both values are dereferenced below, so a missing variable has to end the test here.
  ASSERT_TRUE(roaming && local) << "the system names the user's application data folders";
  // The variables are read as UTF-8 text and converted explicitly, so that a user name outside
  // ASCII still gives the right path.
  const std::filesystem::path config = files::path_from_utf8(*roaming) / "app.id";
  const std::filesystem::path data = files::path_from_utf8(*local) / "app.id";
  const Paths paths = Paths::for_user("app.id");
  EXPECT_EQ(paths.config_dir, config) << files::utf8_of(paths.config_dir);
  EXPECT_EQ(paths.log_dir, data / "logs") << files::utf8_of(paths.log_dir);
  EXPECT_EQ(paths.web_data_dir, data / "web") << files::utf8_of(paths.web_data_dir);
  EXPECT_EQ(paths.completion_work_dir, data / "completion-work") << files::utf8_of(paths.completion_work_dir);
  // The folders come from the environment, but for_user leaves the executable empty.
  EXPECT_TRUE(paths.executable.empty());
}
#else
using test::EnvGuard;

// Each base folder is settled on its own: an absolute XDG value is used as it stands, and anything
// else falls back to a folder below HOME. In the "empty home" case the data folders follow /data
// while the settings fall back to /.config/app.id.
TEST(PathsForUser, FoldersFollowTheXdgVariablesElseTheHomeFolder) {
  struct Case {
    const char* name;
    // A null pointer in this field or the next two means the variable is not set, which the table
    // keeps apart from an empty string, though both lead to the same default. Without a home the
    // defaults start at the root, as in /.config/app.id.
    const char* home;
    const char* config_home;
    const char* data_home;
    const char* want_config;
    const char* want_logs;
    const char* want_web;
    const char* want_completion_work;
  };
  const Case cases[] = {
      {"both set", "/home/ann", "/cfg", "/data", "/cfg/app.id", "/data/app.id/logs", "/data/app.id/web",
       "/data/app.id/completion-work"},
      {"unset", "/home/ann", nullptr, nullptr, "/home/ann/.config/app.id", "/home/ann/.local/share/app.id/logs",
       "/home/ann/.local/share/app.id/web", "/home/ann/.local/share/app.id/completion-work"},
      // A relative or empty value is no base folder at all: the default stands.
      {"relative", "/home/ann", "cfg", "data", "/home/ann/.config/app.id", "/home/ann/.local/share/app.id/logs",
       "/home/ann/.local/share/app.id/web", "/home/ann/.local/share/app.id/completion-work"},
      {"empty", "/home/ann", "", "", "/home/ann/.config/app.id", "/home/ann/.local/share/app.id/logs",
       "/home/ann/.local/share/app.id/web", "/home/ann/.local/share/app.id/completion-work"},
      {"no home", nullptr, nullptr, nullptr, "/.config/app.id", "/.local/share/app.id/logs", "/.local/share/app.id/web",
       "/.local/share/app.id/completion-work"},
      {"empty home", "", nullptr, "/data", "/.config/app.id", "/data/app.id/logs", "/data/app.id/web",
       "/data/app.id/completion-work"},
  };
  for (const Case& c : cases) {
    // All three variables are given for every case, so the developer's own environment cannot leak
    // into the result. The guards have to come before for_user, which reads the variables, and
    // they last until the end of the loop body.
    EnvGuard home("HOME", c.home);
    EnvGuard config_home("XDG_CONFIG_HOME", c.config_home);
    EnvGuard data_home("XDG_DATA_HOME", c.data_home);
    const Paths paths = Paths::for_user("app.id");
    // The case name is added to each check because the same expected path occurs in several cases
    // and would not tell which one failed.
    EXPECT_EQ(paths.config_dir, c.want_config) << c.name;
    EXPECT_EQ(paths.log_dir, c.want_logs) << c.name;
    EXPECT_EQ(paths.web_data_dir, c.want_web) << c.name;
    EXPECT_EQ(paths.completion_work_dir, c.want_completion_work) << c.name;
    EXPECT_TRUE(paths.executable.empty()) << c.name;
  }
}
#endif

}  // namespace
}  // namespace orv
