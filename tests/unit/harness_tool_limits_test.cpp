// Which tools each kind of CLI run may use: reading the CLI's --help for the
// --tools option, the arguments that take the other tools away, and the lists
// completions, vault chats and Pim's turns get, against the scripted fake CLI.
#include <gtest/gtest.h>

#include "core/files.h"
#include "harness/cli.h"
#include "harness/completion.h"
#include "harness/harness.h"
#include "harness_test_support.h"
#include "support.h"
#include "vault/vault_chat.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::FakeClaude;
using test::TestServices;

// What an older CLI, without --tools, is told to deny a run that may use no
// built-in tool, and one that may use the vault's file tools.
const std::vector<std::string> kOldCliDenied = {
    "--disallowedTools",
    "Bash,BashOutput,KillShell,KillBash,PowerShell,WebFetch,WebSearch,Read,Glob,Grep,LS,Write,Edit,MultiEdit,"
    "NotebookRead,NotebookEdit,EnterWorktree,ExitWorktree,Task,Agent,Workflow,SendMessage,ListAgents,Skill,"
    "SlashCommand,CronCreate,CronDelete,CronList,ScheduleWakeup,TodoRead,TodoWrite,ExitPlanMode,ToolSearch,"
    "DesignSync,ReportFindings,ListMcpResourcesTool,ReadMcpResourceTool"};
const std::vector<std::string> kOldCliDeniedButFiles = {
    "--disallowedTools",
    "Bash,BashOutput,KillShell,KillBash,PowerShell,WebFetch,WebSearch,NotebookRead,NotebookEdit,EnterWorktree,"
    "ExitWorktree,Task,Agent,Workflow,SendMessage,ListAgents,Skill,SlashCommand,CronCreate,CronDelete,CronList,"
    "ScheduleWakeup,TodoRead,TodoWrite,ExitPlanMode,ToolSearch,DesignSync,ReportFindings,ListMcpResourcesTool,"
    "ReadMcpResourceTool"};

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ToolLimits, TheHelpListsTheToolsOptionOnlyOnALineOfItsOwn) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Options:\n  --add-dir <directories...>  More\n  --tools <tools...>          Built-in tools\n", true},
      {"  --tools, -t <tools...>\n", true},
      {"--tools=<list>", true},
      {"\t--tools\n", true},
      // Only mentioned in another option's description.
      {"  --restricted   removes Bash unless --tools names them\n", false},
      {"  --allowedTools, --allowed-tools <tools...>\n  --disallowedTools <tools...>\n", false},
      {"  --toolset <name>\n", false},
      {"", false},
  };
  for (const auto& [help, lists] : cases) EXPECT_EQ(help_lists_tools_option(help), lists) << help;
}

TEST(ToolLimits, ArgumentsComeInAFixedOrder) {
  struct Case {
    std::string_view tools;
    bool strict, knows;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"", true, true, {"--tools", "", "--strict-mcp-config"}},
      {"Read,Edit", true, true, {"--tools", "Read,Edit", "--strict-mcp-config"}},
      {"", false, true, {"--tools", ""}},
      {"", true, false, joined(kOldCliDenied, {"--strict-mcp-config"})},
      {"Read,Edit,Write,MultiEdit,Glob,Grep,LS", false, false, kOldCliDeniedButFiles},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_limit_args(c.tools, c.strict, c.knows), c.args) << c.tools;
}

// A run that may use no built-in tool (a completion fed a web page's text)
// gets every tool that reads, lists, searches or changes files denied as well
// as those that run commands or fetch; a run that may use some keeps exactly
// those.
TEST(ToolLimits, AnOlderCliIsDeniedEveryToolTheRunMayNotUse) {
  const auto none = split(tool_limit_args("", true, false).at(1));
  for (const char* tool :
       {"Read", "Glob", "Grep", "LS", "Write", "Edit", "MultiEdit", "NotebookEdit", "NotebookRead", "Bash",
        "BashOutput", "KillShell", "PowerShell", "WebFetch", "WebSearch", "Task", "Agent", "Skill", "SlashCommand"}) {
    EXPECT_NE(std::find(none.begin(), none.end(), tool), none.end()) << tool;
  }
  const auto some = split(tool_limit_args("Read,Grep", true, false).at(1));
  EXPECT_EQ(some.size(), none.size() - 2);
  for (const char* tool : {"Read", "Grep"}) EXPECT_EQ(std::find(some.begin(), some.end(), tool), some.end()) << tool;
  for (const char* tool : {"Glob", "Write", "Bash"}) {
    EXPECT_NE(std::find(some.begin(), some.end(), tool), some.end()) << tool;
  }
}

// A copy of the fake CLI in a folder of its own, first on PATH: a CLI file
// the program has not met before.
class ToolLimitsRunTest : public ::testing::Test {
 protected:
  void use_cli(const std::string& help) {
    const auto bin = t.dir.path() / ("bin-" + help);
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(test::fake_claude_dir() / test::kFakeClaudeFile, bin / test::kFakeClaudeFile);
    env.set("PATH", test::path_with(bin));
    env.set("FAKE_CLAUDE_HELP", help);
  }
  size_t help_runs() {
    const std::string runs = test::read_all((t.dir.path() / "rec" / "help-runs").string());
    return static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }
  std::vector<std::string> tail(size_t n) {
    const auto argv = fake.argv();
    if (argv.size() < n) return argv;
    return std::vector<std::string>(argv.end() - static_cast<std::ptrdiff_t>(n), argv.end());
  }

  TestServices t;
  FakeClaude fake{t.dir.path() / "rec"};
  test::ScopedEnv env;
};

TEST_F(ToolLimitsRunTest, TheHelpIsReadOncePerCli) {
  const std::vector<std::pair<std::string, bool>> cases = {{"current", true}, {"old", false}, {"fails", false}};
  size_t runs = 0;
  for (const auto& [help, knows] : cases) {
    use_cli(help);
    EXPECT_EQ(cli_knows_tools_option(t.processes), knows) << help;
    EXPECT_EQ(cli_knows_tools_option(t.processes), knows) << help;
    EXPECT_EQ(help_runs(), ++runs) << help;
  }
  env.set("PATH", test::path_without_claude());
  EXPECT_FALSE(cli_knows_tools_option(t.processes));
}

// The CLI whose help is remembered is the file a run starts. On Windows the
// launcher never looks in the working folder, nor in a folder of Path that
// is not a full path, even where Path names one first.
TEST_F(ToolLimitsRunTest, TheHelpRememberedIsTheHelpOfTheFileARunStarts) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX starts a program from a relative folder of PATH too: the search is the system's own";
#else
  const auto here = t.dir.path() / "here";
  const auto bin = t.dir.path() / "bin";
  for (const auto& folder : {here, bin}) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(test::fake_claude_dir() / test::kFakeClaudeFile, folder / test::kFakeClaudeFile);
  }
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(here);
  env.set("PATH", ".;" + test::path_with(bin));
  EXPECT_EQ(t.processes.program_file("claude"), bin / test::kFakeClaudeFile);

  env.set("FAKE_CLAUDE_HELP", "current");
  const bool first = cli_knows_tools_option(t.processes);
  // The file a run starts is replaced by an older release; the one in the
  // working folder stays as it was.
  env.set("FAKE_CLAUDE_HELP", "old");
  const auto file = bin / test::kFakeClaudeFile;
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
  const bool second = cli_knows_tools_option(t.processes);
  std::filesystem::current_path(before);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(help_runs(), 2u);
#endif
}

TEST_F(ToolLimitsRunTest, AHelpThatNeverEndsCountsAsAnOldCli) {
  // Standard output held open and never written.
  use_cli("silent");
  EXPECT_FALSE(cli_knows_tools_option(t.processes, 200ms));
}

TEST_F(ToolLimitsRunTest, EachKindOfRunGetsItsListAfterItsOtherArguments) {
  ASSERT_TRUE(save_connection_token(t.config, t.services.paths.config_dir, "orv_0123456789abcdefghij"));
  const auto vault = t.dir.path() / "vault";
  std::filesystem::create_directories(vault);
  ASSERT_TRUE(files::write_file(t.services.paths.config_dir / "vault.json", Json{{"path", vault.string()}}.dump()));

  for (const bool current : {true, false}) {
    SCOPED_TRACE(current ? "a CLI that knows --tools" : "an older CLI");
    use_cli(current ? "current" : "old");
    const std::vector<std::string> none = current ? std::vector<std::string>{"--tools", ""} : kOldCliDenied;
    const std::vector<std::string> files =
        current ? std::vector<std::string>{"--tools", "Read,Edit,Write,MultiEdit,Glob,Grep,LS"} : kOldCliDeniedButFiles;

    fake.scenario("output");
    fake.set("FAKE_CLAUDE_OUTPUT", R"({"result":"ok","is_error":false})");
    ASSERT_TRUE(run_completion(t.processes,
                               CompletionRequest{.config_dir = t.services.paths.config_dir,
                                                 .work_dir = t.services.paths.completion_work_dir,
                                                 .user_prompt = "q",
                                                 .model = "opus",
                                                 .limit = 30s},
                               t.state.brain_cancel));
    EXPECT_EQ(tail(5), joined(joined({"--model", "opus"}, none), {"--strict-mcp-config"}));

    fake.scenario("stream-ok");
    ASSERT_TRUE(vault_turn(t.services, "note", "s-1", "haiku", 30s));
    EXPECT_EQ(tail(5), joined(joined({"--model", "haiku"}, files), {"--strict-mcp-config"}));

    ASSERT_TRUE(pim_turn(t.services, "hi", "s-2", "sonnet", 30s));
    EXPECT_EQ(tail(4), joined({"--model", "sonnet"}, none));
    const auto argv = fake.argv();
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--strict-mcp-config"), 1);
  }
}

}  // namespace
}  // namespace orv
