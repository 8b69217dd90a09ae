// The harness against the real Claude Code CLI from node_modules, signed out,
// in a home folder of its own. No network is needed: the tool answers "Not
// logged in" on its own, and the tool server is named on a closed loopback port.
#include <gtest/gtest.h>

#include <regex>

#include "harness/completion.h"
#include "harness/harness.h"
#include "harness_test_support.h"
#include "support.h"
#include "vault/vault_chat.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kBin = std::filesystem::path(ORVANE_SOURCE_DIR) / "node_modules" / ".bin";

class RealCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kBin / "claude"))
        << "The Claude Code CLI is missing at " << (kBin / "claude") << ": install the pinned npm packages (npm ci in "
        << ORVANE_SOURCE_DIR << ").";
    home = t.dir.path() / "home";
    std::filesystem::create_directories(home);
    env.set("HOME", home.string());
    const char* path = std::getenv("PATH");
    env.set("PATH", kBin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    for (const char* secret : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
                               "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"}) {
      env.unset(secret);
    }
    t.config.mcp_endpoint = "http://127.0.0.1:9/mcp";
  }

  test::TestServices t;
  test::ScopedEnv env;
  std::filesystem::path home;
};

TEST_F(RealCliTest, StatusReportsTheInstalledVersion) {
  const Json status = harness_status_record(t.services.paths.config_dir);
  EXPECT_EQ(status["installed"], true);
  ASSERT_TRUE(status["version"].is_string());
  const std::string version = status["version"];
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+ \(Claude Code\))"))) << version;
}

TEST_F(RealCliTest, ATurnWithoutLoginReportsTheToolsOwnText) {
  ASSERT_TRUE(save_connection_token(t.config, t.services.paths.config_dir, "orv_test_token_not_real_0001"));
  const auto r = pim_turn(t.services, "Hello", std::nullopt, "haiku", 30s);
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
  EXPECT_EQ(types, (std::vector<std::string>{"system", "assistant", "result"}));
  const auto& init = events.front().second;
  EXPECT_EQ(init.value("cwd", ""), t.services.paths.config_dir.string());
}

TEST_F(RealCliTest, ACompletionWithoutLoginReportsTheToolsOwnText) {
  const auto r = run_completion(CompletionRequest{.config_dir = t.services.paths.config_dir,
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
}

TEST_F(RealCliTest, AVaultChatWithoutLoginRunsInTheVault) {
  const auto root = t.dir.path() / "vault & notes";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(ensure_private_dir(t.services.paths.config_dir));
  ASSERT_TRUE(write_file(t.services.paths.config_dir / "vault.json", Json{{"path", root.string()}}.dump()));
  const auto r = vault_turn(t.services, "Capture: milk", std::nullopt, std::nullopt, 30s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  ASSERT_TRUE(r->error);
  EXPECT_NE(r->error->find("Not logged in"), std::string::npos);
  const auto events = t.events.events();
  ASSERT_FALSE(events.empty());
  const auto& init = events.front().second;
  EXPECT_EQ(init.value("cwd", ""), root.string());
}

}  // namespace
}  // namespace orv
