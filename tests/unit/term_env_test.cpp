// The shell environment: the merge of the program's, the machine-wide and the
// user's variables, under both name rules, and the Linux sources it reads.
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "core/text.h"
#include "harness_term/shell_env.h"
#include "support.h"

namespace orv {
namespace {

using test::TempDir;

// Checks how the shell's variables are put together at three levels: the merge on hand-built
// sources, the two parsers on literal text, and the whole build on files written to a temporary
// folder. Most checks look a name up through value_of, which takes the name rule as an argument,
// so the same kind of table can be asked under the Linux or the Windows rule. Where a whole list
// is compared instead, the order of the entries is part of what is expected.
std::optional<std::string> value_of(const EnvList& env, std::string_view name,
                                    NameRule rule = NameRule::CaseSensitive) {
  if (const auto* v = find_env(env, name, rule)) return *v;
  return std::nullopt;
}

// Goes through the whole list because a lookup that stops at one match cannot show a second entry.
// Under CaseInsensitive both sides are lowered first, so asking for "Foo" counts "FOO" and "foo"
// alike.
size_t count_named(const EnvList& env, std::string_view name, NameRule rule) {
  size_t n = 0;
  for (const auto& [k, v] : env)
    if (rule == NameRule::CaseSensitive ? k == name : text::to_lower_ascii(k) == text::to_lower_ascii(name)) ++n;
  return n;
}

// One row of a merge table. The sources stand in the order program, machine, user. An expected
// nullopt means the name must be absent, which differs from being present with an empty value.
struct MergeCase {
  const char* what;
  EnvSources sources;
  const char* name;
  std::optional<std::string> expected;
};

TEST(ShellEnvMerge, LinuxRules) {
  // The joined PATH is the one value built from two sources: "/m/bin" and "/u/bin" give
  // "/m/bin:/u/bin". An empty user PATH must not leave "/m/bin:", since a shell reads an empty
  // entry as the current folder.
  const std::vector<MergeCase> cases = {
      {"a variable only the user defines appears", {{{"A", "1"}}, {}, {{"ONLY_USER", "u"}}}, "ONLY_USER", "u"},
      {"a variable only the machine defines appears", {{}, {{"ONLY_MACHINE", "m"}}, {}}, "ONLY_MACHINE", "m"},
      {"the user's value replaces the machine's", {{}, {{"X", "m"}}, {{"X", "u"}}}, "X", "u"},
      {"the program's value wins over both", {{{"X", "p"}}, {{"X", "m"}}, {{"X", "u"}}}, "X", "p"},
      {"the user's PATH is appended to the machine's",
       {{}, {{"PATH", "/m/bin"}}, {{"PATH", "/u/bin"}}},
       "PATH",
       "/m/bin:/u/bin"},
      {"the user's PATH is taken alone when there is none", {{}, {}, {{"PATH", "/u/bin"}}}, "PATH", "/u/bin"},
      {"an empty user PATH adds no empty entry", {{}, {{"PATH", "/m/bin"}}, {{"PATH", ""}}}, "PATH", "/m/bin"},
      {"the program's PATH wins over the appended one",
       {{{"PATH", "/p/bin"}}, {{"PATH", "/m/bin"}}, {{"PATH", "/u/bin"}}},
       "PATH",
       "/p/bin"},
      {"TERM is forced even when the program sets another",
       {{{"TERM", "dumb"}}, {{"TERM", "vt100"}}, {}},
       "TERM",
       "xterm-256color"},
      {"names differing in case stay apart", {{{"foo", "p"}}, {{"FOO", "m"}}, {}}, "FOO", "m"},
      {"only the exact spelling of PATH is the search path", {{}, {{"PATH", "/m"}}, {{"Path", "/u"}}}, "PATH", "/m"},
      {"the machine's USERNAME never enters", {{}, {{"USERNAME", "admin"}}, {}}, "USERNAME", std::nullopt},
      {"the machine's username in any case never enters", {{}, {{"UserName", "admin"}}, {}}, "UserName", std::nullopt},
      {"the program's USERNAME stays", {{{"USERNAME", "me"}}, {{"USERNAME", "admin"}}, {}}, "USERNAME", "me"},
  };
  for (const auto& c : cases) {
    const EnvList env = merge_shell_environment(c.sources, linux_env_rules());
    // The lookup here is case-sensitive, so the row with "foo" and "FOO" finds the machine's "m"
    // and not the program's "p".
    EXPECT_EQ(value_of(env, c.name), c.expected) << c.what;
  }
}

TEST(ShellEnvMerge, WindowsRules) {
  const NameRule ci = NameRule::CaseInsensitive;
  // The rows ask for a name in a spelling that often differs from the ones in the sources, so a
  // merge that compared names exactly would leave two entries or return the wrong one.
  const std::vector<MergeCase> cases = {
      {"a later step replaces a name in another case", {{}, {{"FOO", "m"}}, {{"foo", "u"}}}, "Foo", "u"},
      {"the program's value wins in any case", {{{"foo", "p"}}, {{"FOO", "m"}}, {{"Foo", "u"}}}, "FOO", "p"},
      {"the user's path in any case is appended with ';'",
       {{}, {{"Path", "C:\\Windows"}}, {{"PATH", "C:\\Users\\me\\bin"}}},
       "path",
       "C:\\Windows;C:\\Users\\me\\bin"},
      {"the program's Path wins", {{{"PATH", "C:\\p"}}, {{"Path", "C:\\m"}}, {{"path", "C:\\u"}}}, "Path", "C:\\p"},
      {"the machine's username in any case never enters", {{}, {{"usERname", "admin"}}, {}}, "USERNAME", std::nullopt},
      {"TERM is forced whatever its case", {{{"term", "dumb"}}, {}, {}}, "TERM", "xterm-256color"},
  };
  for (const auto& c : cases) {
    const EnvList env = merge_shell_environment(c.sources, windows_env_rules());
    EXPECT_EQ(value_of(env, c.name, ci), c.expected) << c.what;
    // At most one rather than exactly one, because the username row expects no entry at all.
    EXPECT_LE(count_named(env, c.name, ci), 1u) << c.what << ": one entry per name";
  }
}

TEST(ShellEnvMerge, KeepsEveryProgramVariable) {
  const EnvSources sources{{{"HOME", "/home/me"}, {"LANG", "C.UTF-8"}}, {{"EDITOR", "vi"}}, {}};
  const EnvList env = merge_shell_environment(sources, linux_env_rules());
  EXPECT_EQ(value_of(env, "HOME"), "/home/me");
  EXPECT_EQ(value_of(env, "LANG"), "C.UTF-8");
  EXPECT_EQ(value_of(env, "EDITOR"), "vi");
  // HOME and LANG from the program, EDITOR from the machine, and the forced TERM make four.
  EXPECT_EQ(env.size(), 4u);  // TERM added
}

TEST(ShellEnvParse, MachineLines) {
  // The literals join into one text whose last line has no newline. It mixes line endings, quotes,
  // outer spaces and an export prefix, which must not end up in the values.
  const EnvList env = parse_machine_environment(
      "# comment\n"
      "\n"
      "PLAIN=value\n"
      "QUOTED=\"two words\"\r\n"
      "SINGLE='x y'\n"
      "  export EXPORTED=yes  \n"
      "NOT_EXPANDED=$HOME/bin\n"
      "EMPTY=\n"
      "no equals sign\n"
      "1BAD=skipped\n"
      "BAD-NAME=skipped\n"
      "LAST=no-newline");
  // Comparing the whole list also proves that the comment, the blank line, the line without an
  // equals sign and the two invalid names leave nothing behind. "$HOME/bin" stays as written, and
  // EMPTY is kept with an empty value.
  const EnvList expected = {{"PLAIN", "value"},    {"QUOTED", "two words"},       {"SINGLE", "x y"},
                            {"EXPORTED", "yes"},   {"NOT_EXPANDED", "$HOME/bin"}, {"EMPTY", ""},
                            {"LAST", "no-newline"}};
  EXPECT_EQ(env, expected);
}

TEST(ShellEnvParse, UserLinesExpandAgainstTheProgram) {
  const EnvList program = {{"HOME", "/home/me"}, {"LANG", "C"}};
  // References are looked up in the program's list alone: BRACED is set by the first line, yet
  // EARLIER=$BRACED comes out empty. An unknown name expands to nothing, while an escaped dollar,
  // "$5", a lone "$" and an unclosed brace stay as text.
  const EnvList env = parse_user_environment(
      "BRACED=${HOME}/bin\n"
      "BARE=$HOME/.local:$LANG\n"
      "UNSET=[$NOPE${NOPE}]\n"
      "LITERAL=\\$HOME costs $5 or $\n"
      "UNCLOSED=${HOME\n"
      "QUOTED=\"$HOME/x y\"\n"
      "EARLIER=$BRACED\n",
      program);
  const EnvList expected = {
      {"BRACED", "/home/me/bin"}, {"BARE", "/home/me/.local:C"}, {"UNSET", "[]"}, {"LITERAL", "$HOME costs $5 or $"},
      {"UNCLOSED", "${HOME"},     {"QUOTED", "/home/me/x y"},    {"EARLIER", ""}};
  EXPECT_EQ(env, expected);
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // test reads it back. Binary mode keeps the line endings as given on every system.
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ShellEnvSources, ReadsMachineFileAndUserFolderInNameOrder) {
  TempDir dir;
  const EnvPaths paths{dir.path() / "etc-environment", dir.path() / "environment.d"};
  write(paths.machine_file, "MACHINE_ONLY=m\nShared=machine\nusername=admin\nPATH=/usr/bin\n");
  // Written before 10-first.conf on purpose, so that reading in order of creation would not pass
  // for reading in name order.
  write(paths.user_dir / "20-later.conf", "Shared=later\nPATH=${HOME}/later\n");
  write(paths.user_dir / "10-first.conf", "Shared=first\nUSER_ONLY=u\n");
  write(paths.user_dir / "30-ignored.txt", "IGNORED=1\n");
  // A folder whose name ends like a settings file: the build has to get past it without failing.
  std::filesystem::create_directories(paths.user_dir / "40-dir.conf");

  const EnvList program = {{"HOME", "/home/me"}, {"KEPT", "program"}};
  const EnvList env = build_shell_environment(program, paths);
  EXPECT_EQ(value_of(env, "MACHINE_ONLY"), "m");
  EXPECT_EQ(value_of(env, "USER_ONLY"), "u");
  EXPECT_EQ(value_of(env, "Shared"), "later");
  // The program has no PATH here, so the machine's "/usr/bin" comes first and the user's
  // "${HOME}/later" follows, expanded with the program's HOME.
  EXPECT_EQ(value_of(env, "PATH"), "/usr/bin:/home/me/later");
  EXPECT_EQ(value_of(env, "username"), std::nullopt);
  EXPECT_EQ(value_of(env, "IGNORED"), std::nullopt);
  EXPECT_EQ(value_of(env, "KEPT"), "program");
  EXPECT_EQ(value_of(env, "TERM"), "xterm-256color");
}

TEST(ShellEnvSources, MissingSourcesAreSkipped) {
  TempDir dir;
  const EnvPaths paths{dir.path() / "no-such-file", dir.path() / "no-such-dir"};
  const EnvList env = build_shell_environment({{"A", "1"}}, paths);
  // TERM is added even when neither the file nor the folder exists.
  const EnvList expected = {{"A", "1"}, {"TERM", "xterm-256color"}};
  EXPECT_EQ(env, expected);
}

TEST(ShellEnvSources, DefaultPaths) {
  EXPECT_EQ(default_env_paths({{"HOME", "/home/me"}}).user_dir, "/home/me/.config/environment.d");
  EXPECT_EQ(default_env_paths({{"HOME", "/home/me"}, {"XDG_CONFIG_HOME", "/cfg"}}).user_dir, "/cfg/environment.d");
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  EXPECT_EQ(default_env_paths({{"HOME", "/home/me"}, {"XDG_CONFIG_HOME", "cfg"}}).user_dir,
            "/home/me/.config/environment.d");
  // With neither HOME nor XDG_CONFIG_HOME there is no user folder to name, and the path is empty
  // rather than relative.
  EXPECT_TRUE(default_env_paths({}).user_dir.empty());
  EXPECT_EQ(default_env_paths({}).machine_file, "/etc/environment");
  // The values are UTF-8 text, also where the system names files in UTF-16.
  EXPECT_EQ(default_env_paths({{"HOME", "/home/zo\xc3\xab"}}).user_dir,
            std::filesystem::path(u8"/home/zo\u00eb/.config/environment.d"));
}

TEST(ShellEnvSources, FoldersNamedBeyondAsciiAreRead) {
  TempDir dir;
  const std::filesystem::path home = dir.path() / std::filesystem::path(u8"zo\u00eb");
  write(home / ".config" / "environment.d" / std::filesystem::path(u8"10-\u65e5\u672c.conf"), "FROM_USER=\xc3\xa9\n");
  // The list holds UTF-8 text, so the path is converted on the way in, and default_env_paths has
  // to turn it back into the same folder.
  const EnvList program = {{"HOME", files::utf8_of(home)}};
  const EnvList env = build_shell_environment(program, default_env_paths(program));
  EXPECT_EQ(value_of(env, "FROM_USER"), "\xc3\xa9");
}

// The program's own variables as the system holds them, merged with what the
// machine defines under the system's rule for names.
TEST(ShellEnvMerge, TheProcessEnvironmentWinsUnderTheSystemsNameRule) {
  // The accented letter takes two bytes in UTF-8 and the last character three, so a conversion
  // through a narrower character set would change the value.
  const std::string value = "caf\xc3\xa9 \xe6\x97\xa5";
  test::EnvGuard set("Orvane_Term_Test", value.c_str());
#ifdef _WIN32
  const EnvRules rules = windows_env_rules();
#else
  const EnvRules rules = linux_env_rules();
#endif
  // The machine's name differs from the program's only in case. The system's rule therefore
  // decides whether the two are one variable or two.
  const EnvList env = merge_shell_environment({process_environment(), {{"ORVANE_TERM_TEST", "machine"}}, {}}, rules);
  EXPECT_EQ(value_of(env, "Orvane_Term_Test", rules.names), value);
  if (rules.names == NameRule::CaseInsensitive) {
    EXPECT_EQ(count_named(env, "orvane_term_test", rules.names), 1u) << "one entry, in the program's spelling";
  } else {
    // Under the case-sensitive rule the names are different variables, so the machine's entry
    // survives beside the program's.
    EXPECT_EQ(value_of(env, "ORVANE_TERM_TEST"), "machine");
  }
}

}  // namespace
}  // namespace orv
