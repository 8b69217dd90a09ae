// The environment a terminal shell starts with: the program's own variables,
// plus what the machine-wide and the user's environment sources define that
// the program lacks (for instance variables added after the program started).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/os.h"

namespace orv {

// Windows compares variable names without regard to letter case, Linux exactly.
enum class NameRule { CaseSensitive, CaseInsensitive };

struct EnvRules {
  NameRule names = NameRule::CaseSensitive;
  std::string path_name = "PATH";  // the user's value of it is appended, not replaced
  char path_separator = ':';
};

EnvRules linux_env_rules();    // PATH, ':', exact names
EnvRules windows_env_rules();  // Path, ';', names in any case

struct EnvSources {
  EnvList program;  // the program's own environment
  EnvList machine;  // machine-wide definitions
  EnvList user;     // the user's definitions
};

// Builds the shell environment. Each step replaces an earlier value of the same
// name: (1) the program's variables; (2) the machine-wide ones except USERNAME
// in any letter case (that one names whoever set the machine up, not the user);
// (3) the user's ones, whose path variable is appended to the path so far with
// the separator (taken alone when there is none); (4) the program's variables
// again, so the program's values win; (5) TERM=xterm-256color. Pure.
EnvList merge_shell_environment(const EnvSources& sources, const EnvRules& rules);

// Value of name in env under the rule, or nullptr.
const std::string* find_env(const EnvList& env, std::string_view name, NameRule rule = NameRule::CaseSensitive);

// KEY=VALUE lines as /etc/environment holds them: blank lines and '#' comments
// skipped, an optional "export " ignored, one pair of surrounding quotes
// stripped, lines without a valid name skipped. No expansion.
EnvList parse_machine_environment(std::string_view text);

// KEY=VALUE lines as environment.d files hold them: like the machine-wide
// form, and ${VAR} and $VAR in values expanded against `against` (unset
// variables expand to nothing; "\$" is a literal dollar).
EnvList parse_user_environment(std::string_view text, const EnvList& against);

// Where the Linux sources live. Paths are parameters so tests use temp files.
struct EnvPaths {
  std::filesystem::path machine_file;  // /etc/environment
  std::filesystem::path user_dir;      // ~/.config/environment.d
};

// /etc/environment, and environment.d under $XDG_CONFIG_HOME (absolute) or
// $HOME/.config taken from program; user_dir is empty when neither is set.
EnvPaths default_env_paths(const EnvList& program);

// Reads the machine file (a missing or unreadable one gives nothing) and every
// *.conf of the user folder in name order (a missing folder gives nothing), and
// merges them with program by the Linux rules.
EnvList build_shell_environment(const EnvList& program, const EnvPaths& paths);

// The variables of this process, in the order the system holds them.
EnvList process_environment();

}  // namespace orv
