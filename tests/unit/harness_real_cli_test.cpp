// The harness against the real Claude Code CLI from node_modules, signed out,
// in a home folder of its own. No network is needed: the tool answers "Not
// logged in" on its own, and the tool server is named on a closed loopback port.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/files.h"
#include "core/text.h"
#include "harness/cli.h"
#include "harness/completion.h"
#include "harness/harness.h"
#include "harness_test_support.h"
#include "support.h"
#include "vault/vault_chat.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// Built from the source folder set at compile time, so the tests do not depend on the directory
// they are started from.
const std::filesystem::path kBin = std::filesystem::path(ORVANE_SOURCE_DIR) / "node_modules" / ".bin";

class RealCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // npm installs the CLI on Windows as an npm launcher, claude.cmd, which
    // runs it on the machine's node.exe; a tree installed elsewhere has none.
    if (!std::filesystem::exists(kBin / "claude.cmd")) {
      GTEST_SKIP() << "No Windows install of the Claude Code CLI (claude.cmd) at " << kBin
                   << ": npm ci on Windows makes one.";
    }
#endif
    ASSERT_TRUE(std::filesystem::exists(kBin / "claude"))
        << "The Claude Code CLI is missing at " << (kBin / "claude") << ": install the pinned npm packages (npm ci in "
        << ORVANE_SOURCE_DIR << ").";
    home = t.dir.path() / "home";
    std::filesystem::create_directories(home);
    env.set("HOME", home.string());
    env.set("PATH", test::path_with(kBin));
    for (const char* secret : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
                               "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"}) {
      env.unset(secret);
    }
    t.config.mcp_endpoint = "http://127.0.0.1:9/mcp";
  }

  // Puts first on PATH a CLI that runs the real one but whose --help hides
  // --tools, as an installed release from before that option would.
  void hide_tools_option() {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-in for an older CLI is a POSIX shell script";
#endif
    const auto bin = t.dir.path() / "older-bin";
    std::filesystem::create_directories(bin);
    const std::string real = (kBin / "claude").string();
    ASSERT_TRUE(files::write_file(bin / "claude", "#!/bin/sh\nif [ \"$#\" -eq 1 ] && [ \"$1\" = --help ]; then\n  '" +
                                                      real + "' --help | grep -v '^ *--tools '\n  exit 0\nfi\nexec '" +
                                                      real + "' \"$@\"\n"));
    std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
    env.set("PATH", test::path_with(bin));
    ASSERT_FALSE(cli_knows_tools_option(t.processes));
  }

  // The built-in tools the run's first stream line says it has.
  static std::vector<std::string> tools_of(const Json& init) {
    std::vector<std::string> out;
    // Tools with the mcp__ prefix come from tool servers and are left out. A line without a tools
    // field gives an empty list, just like a run that has none.
    for (const auto& tool : init.value("tools", Json::array())) {
      if (tool.is_string() && !text::starts_with(tool.get<std::string>(), "mcp__"))
        out.push_back(tool.get<std::string>());
    }
    return out;
  }

  test::TestServices t;
  test::ScopedEnv env;
  std::filesystem::path home;
};

// Tools that run commands or fetch from the web.
const std::vector<std::string> kDangerous = {"Bash", "PowerShell", "WebFetch", "WebSearch"};

// Names are compared whole, so a tool whose name only contains one of these does not count.
bool holds_any(const std::vector<std::string>& tools, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return std::find(tools.begin(), tools.end(), n) != tools.end(); });
}

TEST_F(RealCliTest, StatusReportsTheInstalledVersion) {
  const Json status = harness_status_record(t.processes, t.services.paths.config_dir);
  EXPECT_EQ(status["installed"], true);
  ASSERT_TRUE(status["version"].is_string());
  const auto version = status["version"].get<std::string>();
  // regex_match must cover the entire string, so "1.2.3 (Claude Code)" passes while a trailing
  // newline or extra text fails.
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+ \(Claude Code\))"))) << version;
}

TEST_F(RealCliTest, ATurnWithoutLoginReportsTheToolsOwnText) {
  ASSERT_TRUE(save_connection_token(t.config, t.services.paths.config_dir, "orv_test_token_not_real_0001"));
  const auto r = pim_turn(t.services, "Hello", std::nullopt, "haiku", 30s);
  // The turn itself succeeds as a call; being signed out is reported inside the record, through ok
  // and error.
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  ASSERT_TRUE(r->error);
  EXPECT_NE(r->error->find("Not logged in"), std::string::npos) << *r->error;
  ASSERT_TRUE(r->session_id);
  EXPECT_FALSE(r->session_id->empty());

  const auto events = t.events.events();
  std::vector<std::string> types;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "local-pim://event");
    types.push_back(payload.value("type", ""));
    EXPECT_EQ(payload.value("session_id", ""), *r->session_id);
  }
  // The order matters as well as the set: the system line comes first, which is why the checks
  // below read the working folder and tools from the front event.
  EXPECT_EQ(types, (std::vector<std::string>{"system", "assistant", "result"}));
  const auto& init = events.front().second;
  EXPECT_EQ(init.value("cwd", ""), t.services.paths.config_dir.string());
  // Ties the empty tool list to the --tools option: with a CLI that lacks it, the run would take
  // the deny-list arguments instead.
  EXPECT_TRUE(cli_knows_tools_option(t.processes));
  EXPECT_EQ(tools_of(init), std::vector<std::string>{});
}

TEST_F(RealCliTest, ACompletionWithoutLoginReportsTheToolsOwnText) {
  const auto r = run_completion(t.processes,
                                CompletionRequest{.config_dir = t.services.paths.config_dir,
                                                  .work_dir = t.services.paths.completion_work_dir,
                                                  .system_prompt = "Answer briefly.",
                                                  .user_prompt = "Hello",
                                                  .model = std::nullopt,
                                                  .limit = 30s},
                                t.state.brain_cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  ASSERT_TRUE(r->error);
  EXPECT_NE(r->error->find("Not logged in"), std::string::npos) << *r->error;
  EXPECT_EQ(r->text, *r->error);
  EXPECT_EQ(t.state.brain_cancel.pid.copy(), std::nullopt);
  // The tool leaves nothing in the folder it ran in: the next run finds it empty.
  EXPECT_TRUE(std::filesystem::is_empty(t.services.paths.completion_work_dir));
}

TEST_F(RealCliTest, AVaultChatWithoutLoginRunsInTheVault) {
  const auto root = t.dir.path() / "vault & notes";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(files::ensure_private_dir(t.services.paths.config_dir));
  ASSERT_TRUE(files::write_file(t.services.paths.config_dir / "vault.json", Json{{"path", root.string()}}.dump()));
  const auto r = vault_turn(t.services, "Capture: milk", std::nullopt, std::nullopt, 30s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  ASSERT_TRUE(r->error);
  EXPECT_NE(r->error->find("Not logged in"), std::string::npos);
  const auto events = t.events.events();
  ASSERT_FALSE(events.empty());
  const auto& init = events.front().second;
  EXPECT_EQ(init.value("cwd", ""), root.string());
  const auto tools = tools_of(init);
  EXPECT_FALSE(tools.empty());
  for (const auto& tool : tools) EXPECT_NE(std::string(kVaultFileTools).find(tool), std::string::npos) << tool;
}

// Every kind of run with the arguments for a CLI without --tools: each is
// accepted (the run still ends with the tool's own "Not logged in"), and no
// run has a tool it may not use.
TEST_F(RealCliTest, AnOlderCliGetsItsDenyListAcceptedByEveryKindOfRun) {
  hide_tools_option();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(save_connection_token(t.config, t.services.paths.config_dir, "orv_test_token_not_real_0001"));
  const auto root = t.dir.path() / "vault";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(files::write_file(t.services.paths.config_dir / "vault.json", Json{{"path", root.string()}}.dump()));

  const auto completion = run_completion(t.processes,
                                         CompletionRequest{.config_dir = t.services.paths.config_dir,
                                                           .work_dir = t.services.paths.completion_work_dir,
                                                           .user_prompt = "Hello",
                                                           .limit = 30s},
                                         t.state.brain_cancel);
  ASSERT_TRUE(completion) << completion.error();
  ASSERT_TRUE(completion->error);
  EXPECT_NE(completion->error->find("Not logged in"), std::string::npos) << *completion->error;

  const auto turn = pim_turn(t.services, "Hello", std::nullopt, std::nullopt, 30s);
  const auto chat = vault_turn(t.services, "Capture: milk", std::nullopt, std::nullopt, 30s);
  for (const auto* r : {&turn, &chat}) {
    ASSERT_TRUE(*r) << r->error();
    ASSERT_TRUE((*r)->error);
    EXPECT_NE((*r)->error->find("Not logged in"), std::string::npos) << *(*r)->error;
  }
  size_t inits = 0;
  for (const auto& [name, payload] : t.events.events()) {
    if (payload.value("subtype", "") != "init") continue;
    ++inits;
    EXPECT_FALSE(holds_any(tools_of(payload), kDangerous)) << name << ": " << payload["tools"].dump();
    // The deny list names every built-in tool of the CLI: a run that may use
    // none (Pim's, and a completion's, which has the same list) has none
    // left, and the vault chat keeps only its file tools.
    for (const auto& tool : tools_of(payload)) {
      EXPECT_EQ(name, "vault://event") << tool;
      EXPECT_NE(std::string(kVaultFileTools).find(tool), std::string::npos) << tool;
    }
  }
  EXPECT_EQ(inits, 2u);
}

}  // namespace
}  // namespace orv
