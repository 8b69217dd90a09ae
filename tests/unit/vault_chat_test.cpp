// The vault chat and vault_status against the scripted fake CLI.
#include "vault/vault_chat.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "core/files.h"
#include "core/text.h"
#include "harness_test_support.h"
#include "support.h"

namespace orv {
namespace {

using test::FakeClaude;
using test::TestServices;
using namespace std::chrono_literals;

// Runs vault turns against a fake CLI that records its arguments, folder and input. A test starts
// with no vault; choose_vault makes the folder and writes vault.json itself, so what follows does
// not depend on the command that normally records it. chat() then calls vault_turn directly, while
// the last two tests go through the command table.
class VaultChatTest : public ::testing::Test {
 protected:
  // A vault folder whose name holds what a shell would act on (Windows
  // allows no "|" in a name; "^" is its command interpreter's escape).
#ifdef _WIN32
  static constexpr const char* kVaultName = "My notes & (ideas); $HOME ^x";
#else
  static constexpr const char* kVaultName = "My notes & (ideas); $HOME |x";
#endif
  void choose_vault(const std::string& name = kVaultName) {
    root = t.dir.path() / name;
    std::filesystem::create_directories(root);
    ASSERT_TRUE(files::ensure_private_dir(config_dir()));
    ASSERT_TRUE(files::write_file(config_dir() / "vault.json", Json{{"path", root.string()}}.dump()));
  }
  const std::filesystem::path& config_dir() { return t.services.paths.config_dir; }
  Result<TurnResult> chat(std::string_view message, std::optional<std::string> session = std::nullopt,
                          std::optional<std::string> model = std::nullopt, std::chrono::milliseconds limit = 30s) {
    return vault_turn(t.services, message, std::move(session), model, limit);
  }

  TestServices t;
  // Declared after t because its initialiser reads t.dir.
  FakeClaude fake{t.dir.path() / "rec"};
  std::filesystem::path root;
};

TEST_F(VaultChatTest, RefusesBlankMessagesFirstThenAMissingVault) {
  auto blank = chat("  \n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Empty message.");  // even with no vault chosen

  auto none = chat("capture this");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No vault chosen yet.");
  EXPECT_FALSE(std::filesystem::exists(config_dir() / "vault-persona.txt"));
  EXPECT_FALSE(fake.ran());

  choose_vault();
  // The record still names the folder, so this is a different refusal from having no record at
  // all.
  std::filesystem::remove(root);
  auto gone = chat("capture this");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "The chosen vault folder no longer exists.");
  EXPECT_FALSE(fake.ran());
}

TEST_F(VaultChatTest, RunsInTheVaultWithItsArgumentsAndPersona) {
  choose_vault();
  // The spaces around the message and the "|" in the session id must both arrive untouched: the
  // message on stdin, the id as one argument.
  auto r = chat(" note: buy milk ", "sess|1", "opus");
  ASSERT_TRUE(r) << r.error();
  const std::string persona_path = (config_dir() / "vault-persona.txt").string();
  // Comparing the whole vector pins the order as well as the values. The full command has 17
  // arguments, and the tool list appears in it twice, under --allowedTools and again under
  // --tools.
  EXPECT_EQ(fake.argv(), (std::vector<std::string>{
                             "-p", "--output-format", "stream-json", "--verbose", "--add-dir", root.string(),
                             "--allowedTools", "Read,Edit,Write,MultiEdit,Glob,Grep,LS", "--append-system-prompt-file",
                             persona_path, "--resume", "sess|1", "--model", "opus", "--tools",
                             "Read,Edit,Write,MultiEdit,Glob,Grep,LS", "--strict-mcp-config"}));
  EXPECT_EQ(fake.cwd(), root.string());
  EXPECT_EQ(fake.stdin_bytes(), " note: buy milk ");

  const std::string persona = test::read_all(persona_path);
  // The size is in bytes, so the dash in the first sentence counts as three. Six newlines and none
  // at the end make seven lines, blank ones included.
  EXPECT_EQ(persona.size(), 899u);
  EXPECT_EQ(persona, vault_persona());
  EXPECT_NE(persona.back(), '\n');
  EXPECT_EQ(std::count(persona.begin(), persona.end(), '\n'), 6);
  EXPECT_NE(persona.find("\n\nHow to work:\n- Help the user capture thoughts"), std::string::npos);
  EXPECT_TRUE(text::starts_with(persona, "You are the keeper of the user's personal knowledge vault \xE2\x80\x94 "));
}

TEST_F(VaultChatTest, ResumeAndModelOnlyWhenTheyApply) {
  choose_vault("plain");
  // 13 is the full 17 less --resume and --model with their values. An empty session id counts as
  // none, and neither "Sonnet" nor "default" is passed on as a model.
  ASSERT_TRUE(chat("hi", "", "Sonnet"));
  EXPECT_EQ(fake.argv().size(), 13u);
  ASSERT_TRUE(chat("hi", std::nullopt, "default"));
  EXPECT_EQ(fake.argv().size(), 13u);
}

TEST_F(VaultChatTest, RelaysUnderItsOwnEventName) {
  choose_vault();
  // When the stream names no session, the record falls back to the one the caller gave. In the
  // next turn none is given and the id comes from the stream.
  fake.scenario("stream-no-session");
  auto r = chat("hi", "given");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->to_json().dump(), R"({"session_id":"given","ok":true,"error":null})");

  fake.scenario("stream-ok");
  r = chat("hi");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->to_json().dump(), R"({"session_id":"sess-2","ok":true,"error":null})");
  // Read after two turns and before the failing one, whose events are therefore not in the count.
  const auto events = t.events.events();
  ASSERT_EQ(events.size(), 4u);  // blank and non-JSON lines are not broadcast
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "vault://event");

  fake.scenario("stream-error");
  r = chat("hi");
  // A turn the CLI reports as failed is still a Result with a value; the failure is in the
  // record's ok and error.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->to_json().dump(), R"({"session_id":"sess-e","ok":false,"error":"Boom"})");
}

TEST_F(VaultChatTest, AMissingToolEndsWithTheGivenSession) {
  choose_vault();
  test::ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  auto r = chat("hi");
  // Failing to find the tool is not an error Result either. No session was given here, so the
  // record's session_id is null.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json().dump(), R"({"session_id":null,"ok":false,"error":null})");
}

TEST_F(VaultChatTest, AChatOverItsLimitEndsItsWholeTree) {
  choose_vault();
  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.scenario("hang");
  fake.set("FAKE_CLAUDE_MARKER", m);
  // The limit has to leave the fake time to announce its session before it hangs: the record must
  // carry "sess-hang" from the stream, not the given "s0".
  auto r = chat("hi", "s0", std::nullopt, 1200ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json().dump(), R"({"session_id":"sess-hang","ok":false,"error":"The notes turn timed out."})");
  // The marker identifies the processes this turn started, so an empty list means none of them
  // outlived the call.
  EXPECT_TRUE(test::live_with_marker(m).empty());
}

TEST_F(VaultChatTest, TheCommandAnswersWithTheTurnRecord) {
  EXPECT_EQ(t.call("vault_chat", {{"message", ""}}).error(), "Empty message.");
  choose_vault();
  // The argument is spelled sessionId but the answer uses session_id. The given "x" gives way to
  // the id the stream reports.
  const auto r = t.call("vault_chat", {{"message", "hi"}, {"sessionId", "x"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().dump(), R"({"session_id":"sess-2","ok":true,"error":null})");
}

TEST_F(VaultChatTest, StatusReportsTheVaultAndTheProbe) {
  EXPECT_EQ(t.call("vault_status", Json::object()).value().dump(), R"({"path":null,"installed":true})");
  choose_vault();
  EXPECT_EQ(t.call("vault_status", Json::object()).value().dump(),
            Json({{"path", root.string()}, {"installed", true}}).dump());

  test::ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  // vault.json still names the folder. Status then answers with a null path, where a chat would be
  // refused with an error.
  std::filesystem::remove(root);
  EXPECT_EQ(t.call("vault_status", Json::object()).value().dump(), R"({"path":null,"installed":false})");
}

}  // namespace
}  // namespace orv
