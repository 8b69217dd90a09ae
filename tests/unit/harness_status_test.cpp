// harness_status and save_mcp_token: the probe, the token checks and the
// exact tool-server configuration file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>
#include <optional>

#include "app/dispatch.h"
#include "app/grants.h"
#include "core/files.h"
#include "core/log.h"
#include "harness/harness.h"
#include "harness_test_support.h"
#include "support.h"

namespace orv {
namespace {

using test::FakeClaude;
using test::TestServices;

// Checks a file's or folder's permission bits on POSIX. Windows has none:
// what the program writes there takes the access its folder passes on.
void expect_mode([[maybe_unused]] const std::filesystem::path& p, [[maybe_unused]] unsigned mode) {
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
  EXPECT_EQ(st.st_mode & 0777, mode) << p;
#endif
}

const std::string kToken20 = "orv_0123456789abcdef";  // exactly 20 bytes
const std::string kRefusal = "That doesn't look like a OrvaneOS connection token (orv_\xE2\x80\xA6).";

TEST(SaveMcpToken, WritesTheConfigurationFileExactlyAndPrivately) {
  TestServices t;
  const auto r = t.call("save_mcp_token", {{"token", "  \t" + kToken20 + " \n"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());

  const auto file = t.services.paths.config_dir / "orvaneos-mcp.json";
  EXPECT_EQ(test::read_all(file.string()),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"orvaneos\": {\n"
            "      \"headers\": {\n"
            "        \"Authorization\": \"Bearer orv_0123456789abcdef\"\n"
            "      },\n"
            "      \"type\": \"http\",\n"
            "      \"url\": \"" +
                t.config.mcp_endpoint +
                "\"\n"
                "    }\n"
                "  }\n"
                "}");
  expect_mode(t.services.paths.config_dir, 0700u);
  expect_mode(file, 0600u);
}

TEST(SaveMcpToken, RefusesShortOrForeignTokensAndKeepsTheEarlierFile) {
  TestServices t;
  const auto file = t.services.paths.config_dir / "orvaneos-mcp.json";
  ASSERT_TRUE(t.call("save_mcp_token", {{"token", kToken20}}).ok());
  const std::string before = test::read_all(file.string());

  for (const std::string& bad : {std::string("orv_0123456789abcde"),  // 19 bytes
                                 std::string("xyz_0123456789abcdef"), std::string("ORV_0123456789abcdef"),
                                 std::string("   "), std::string(" orv_ 123456789abcde ")}) {
    const auto r = t.call("save_mcp_token", {{"token", bad}});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), kRefusal) << bad;
  }
  EXPECT_EQ(test::read_all(file.string()), before);
}

TEST(SaveMcpToken, SavingAgainReplacesTheWholeFileAndTightensItsMode) {
  TestServices t;
  const auto file = t.services.paths.config_dir / "orvaneos-mcp.json";
  ASSERT_TRUE(files::ensure_private_dir(t.services.paths.config_dir));
  ASSERT_TRUE(files::write_file(file, std::string(5000, '#')));
#ifndef _WIN32
  ::chmod(file.c_str(), 0644);
#endif
  ASSERT_TRUE(t.call("save_mcp_token", {{"token", "orv_" + std::string(40, 'k')}}).ok());
  const std::string text = test::read_all(file.string());
  EXPECT_EQ(text, mcp_config_document(t.config.mcp_endpoint, "orv_" + std::string(40, 'k')));
  EXPECT_EQ(text.find('#'), std::string::npos);
  expect_mode(file, 0600u);
}

TEST(SaveMcpToken, AFolderThatCannotBeCreatedRefusesWithTheSystemText) {
  TestServices t;
  ASSERT_TRUE(files::write_file(t.dir.path() / "blocker", "a file"));
  const auto s = save_connection_token(t.config, t.dir.path() / "blocker" / "config", kToken20);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
  EXPECT_NE(s.error(), kRefusal);
}

TEST(SaveMcpToken, TheTokenNeverReachesTheLog) {
  TestServices t;
  log::set_stdout(false);
  ASSERT_TRUE(log::open_file(t.dir.path() / "logs", "OrvaneOS.log"));
  ASSERT_TRUE(t.call("save_mcp_token", {{"token", kToken20}}).ok());
  (void)t.call("save_mcp_token", {{"token", "orv_short"}});
  log::close_file();
  const std::string log_text = test::read_all((t.dir.path() / "logs" / "OrvaneOS.log").string());
  EXPECT_FALSE(log_text.empty());
  EXPECT_EQ(log_text.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(log_text.find("orv_short"), std::string::npos);
}

TEST(SaveMcpToken, PrivateWhateverTheUmaskAndWhateverWasThereBefore) {
#ifdef _WIN32
  GTEST_SKIP() << "umask and permission bits are POSIX's; on Windows the file takes its folder's access";
#else
  TestServices t;
  const auto dir = t.services.paths.config_dir;
  const auto file = dir / "orvaneos-mcp.json";
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(save_connection_token(t.config, dir, kToken20));
  expect_mode(dir, 0700u);
  expect_mode(file, 0600u);

  // A folder and a file left open to everybody, and somebody still holding
  // the old file open: the new token reaches none of them.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(files::write_file(file, "old"));
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  std::ifstream holder(file);
  ASSERT_TRUE(save_connection_token(t.config, dir, kToken20 + "NEW"));
  ::umask(old_umask);
  expect_mode(dir, 0700u);
  expect_mode(file, 0600u);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(holder), {}), "old");
  EXPECT_EQ(test::read_all(file.string()), mcp_config_document(t.config.mcp_endpoint, kToken20 + "NEW"));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // A link in its place is replaced, not written through.
  const auto elsewhere = t.dir.path() / "elsewhere.json";
  ASSERT_TRUE(files::write_file(elsewhere, "not yours"));
  std::filesystem::remove(file);
  std::filesystem::create_symlink(elsewhere, file);
  ASSERT_TRUE(save_connection_token(t.config, dir, kToken20));
  EXPECT_EQ(test::read_all(elsewhere.string()), "not yours");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  expect_mode(file, 0600u);
#endif
}

TEST(SaveMcpToken, FailedSavesNameNeitherTheTokenNorLoseTheEarlierFile) {
  TestServices t;
  const std::string secret = "orv_SECRET_0123456789_xyz";
  log::set_stdout(false);
  ASSERT_TRUE(log::open_file(t.dir.path() / "logs", "OrvaneOS.log"));
  const CommandRegistry registry = build_registry();
  const Grants grants(t.config.operator_origin);
  TaskPool pool;
  Dispatcher dispatcher(registry, grants, t.services, t.state, pool);
  const auto save = [&](const Json& token) {
    std::optional<CommandResult> result;
    dispatcher.dispatch({"main", t.config.operator_origin}, "save_mcp_token", {{"token", token}},
                        [&](const CommandResult& r) { result = r; });
    return *result;
  };
  std::vector<std::string> errors;

  // Shapes that are refused, each holding the secret's text.
  for (const Json& bad : {Json("SECRET_0123456789_xyz_no_prefix"), Json("orv_SECRET"), Json(" \n orv_SECRET\t"),
                          Json("xorv_SECRET_0123456789_xyz"), Json(42), Json(nullptr), Json::array({secret})}) {
    const auto r = save(bad);
    ASSERT_FALSE(r.ok()) << bad;
    errors.push_back(r.error());
  }

  // The file cannot be written: a folder stands in its place, then the
  // configuration folder lies under a file, then (not for root) it is read-only.
  ASSERT_TRUE(save(secret).ok());
  const auto dir = t.services.paths.config_dir;
  const auto file = dir / "orvaneos-mcp.json";
  const std::string saved = test::read_all(file.string());
  std::filesystem::rename(file, dir / "kept.json");
  std::filesystem::create_directories(file / "inside");
  auto r = save(secret);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), test::system_text(EISDIR, 5 /* ERROR_ACCESS_DENIED */));
  errors.push_back(r.error());
  std::filesystem::remove_all(file);
  std::filesystem::rename(dir / "kept.json", file);

  std::filesystem::rename(dir, t.dir.path() / "moved");
  ASSERT_TRUE(files::write_file(dir, "a file where the folder goes"));
  r = save(secret);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), test::system_text(ENOTDIR, 3 /* ERROR_PATH_NOT_FOUND */));
  errors.push_back(r.error());
  std::filesystem::remove(dir);
  std::filesystem::rename(t.dir.path() / "moved", dir);

#ifndef _WIN32  // a read-only folder is POSIX's: Windows' read-only mark does not stop new files
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    r = save(secret + "_other");
    ::chmod(dir.c_str(), 0700);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Permission denied");
    errors.push_back(r.error());
  }
#endif
  EXPECT_EQ(test::read_all(file.string()), saved);

  log::close_file();
  const std::string log_text = test::read_all((t.dir.path() / "logs" / "OrvaneOS.log").string());
  EXPECT_NE(log_text.find("save_mcp_token"), std::string::npos);  // the calls are logged, their arguments not
  for (const std::string& text : errors) EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(log_text.find("SECRET"), std::string::npos);
  EXPECT_TRUE(t.events.events().empty());
}

TEST(HarnessStatus, ReportsTheProbeAndTheSavedConnection) {
  TestServices t;
  FakeClaude fake(t.dir.path() / "rec");
  fake.set("FAKE_CLAUDE_VERSION", "9.8.7 (Fake Claude)\n");
  auto r = t.call("harness_status", Json::object());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().dump(), R"j({"installed":true,"version":"9.8.7 (Fake Claude)","token_saved":false})j");

  ASSERT_TRUE(t.call("save_mcp_token", {{"token", kToken20}}).ok());
  EXPECT_EQ(t.call("harness_status", Json::object()).value()["token_saved"], true);
  std::filesystem::remove(t.services.paths.config_dir / "orvaneos-mcp.json");
  EXPECT_EQ(t.call("harness_status", Json::object()).value()["token_saved"], false);

  fake.scenario("version-fails");
  EXPECT_EQ(t.call("harness_status", Json::object()).value().dump(),
            R"({"installed":false,"version":null,"token_saved":false})");
}

TEST(HarnessStatus, NoToolOnPathIsNotInstalledAndNoRejection) {
  TestServices t;
  test::ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  ASSERT_TRUE(files::ensure_private_dir(t.services.paths.config_dir));
  // A dangling link where links can be made (Wine makes none), else a file.
  const auto entry = t.services.paths.config_dir / "orvaneos-mcp.json";
  if (test::make_link(t.dir.path() / "nonexistent-target", entry, true)) {
    ASSERT_TRUE(files::write_file(entry, "{}"));
  }
  const auto r = t.call("harness_status", Json::object());
  ASSERT_TRUE(r.ok());
  // The entry counts even when it is a dangling link: its content is never read.
  EXPECT_EQ(r.value().dump(), R"({"installed":false,"version":null,"token_saved":true})");
}

}  // namespace
}  // namespace orv
