/*
 * Pins who may call what by crossing a hand-written table of commands with a list of calling
 * contexts and asking Grants about every pair. A Row tells which capability sets hold a command, a
 * Context tells which set, if any, covers a window label and origin, and the two together give the
 * expected answer. Other tests cover unknown names, the refusal text, origin patterns and the
 * contents of the sets. The table is also compared with the registry, so a new command or facility
 * needs a row here.
 */
#include "app/grants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/dispatch.h"
#include "app/facilities.h"

namespace orv {
namespace {

// The contexts below vary this origin's scheme, port and host one at a time, and none of the
// variants may count as the operator in main.
constexpr const char* kOperator = "https://app.orvaneos.example";

// The published grants: which capability set may call each command.
struct Row {
  bool local;         // "default": local pages in main, pim-local, brain, browser, terminal
  bool operator_app;  // "remote-main": the operator origin in main
  bool site;          // "browser-view": any http(s) site or local page in browser-view
};

// A std::map built from a list keeps the first of two entries with the same name and drops the
// other silently, so each name must be entered once.
const std::map<std::string, Row>& expected() {
  // The flags stand in Row's order: healthcheck with true, true, false is open to local pages and
  // the operator app but not to sites. browse_report is the only row with the last flag set.
  static const std::map<std::string, Row> rows = {
      {"healthcheck", {true, true, false}},
      {"app_navigate", {true, false, false}},
      {"ui_open_pim", {false, true, false}},
      {"ui_open_brain", {false, true, false}},
      {"ui_open_browser", {false, true, false}},
      {"ui_open_terminal", {false, true, false}},
      {"check_update", {true, false, false}},
      {"install_update", {true, false, false}},
      {"harness_status", {true, true, false}},
      {"save_mcp_token", {true, true, false}},
      {"send_turn", {true, true, false}},
      {"brain_complete", {true, true, false}},
      {"brain_cancel", {false, true, false}},
      {"ollama_status", {true, false, false}},
      {"ollama_chat", {true, false, false}},
      {"vault_status", {true, false, false}},
      {"vault_set_path", {true, false, false}},
      {"vault_list", {true, false, false}},
      {"vault_read", {true, false, false}},
      {"vault_write", {true, false, false}},
      {"vault_create", {true, false, false}},
      {"vault_chat", {true, false, false}},
      {"term_open", {true, false, false}},
      {"term_write", {true, false, false}},
      {"term_resize", {true, false, false}},
      {"term_close", {true, false, false}},
      {"browse_open", {true, false, false}},
      {"browse_close", {true, false, false}},
      {"browse_read", {true, false, false}},
      {"browse_elements", {true, false, false}},
      {"browse_act", {true, false, false}},
      {"browse_allow", {true, false, false}},
      {"browse_allowlist", {true, false, false}},
      {"browse_current", {true, false, false}},
      {"browse_audit", {true, false, false}},
      {"browse_report", {false, false, true}},
      // shell facilities
      {std::string(facility::kListen), {true, true, false}},
      {std::string(facility::kUnlisten), {true, true, false}},
      {std::string(facility::kEmit), {true, true, false}},
      {std::string(facility::kEmitTo), {true, true, false}},
      {std::string(facility::kAppName), {true, false, false}},
      {std::string(facility::kAppVersion), {true, false, false}},
      {std::string(facility::kAppIdentifier), {true, false, false}},
      {std::string(facility::kWindowQuery), {true, false, false}},
      {std::string(facility::kWindowControl), {true, false, false}},
      {std::string(facility::kOpenDialog), {true, false, false}},
      {std::string(facility::kMessageBox), {true, false, false}},
  };
  return rows;
}

// The one capability set a context falls under, or Nothing when no set covers it.
enum class Expect { Local, Operator, Site, Nothing };

struct Context {
  const char* what;
  Caller caller;
  // Picks the column of Row that holds the expected answer for this caller.
  Expect grants;
};

// Label and origin count only together. The operator origin is Operator in main, an ordinary Site
// in browser-view and Nothing in pim-local; a local page in browser-view likewise gets the Site
// grants and not the Local ones. The origin null, an empty origin and schemes such as file fit no
// set, and labels are compared with their case.
const std::vector<Context>& contexts() {
  static const std::vector<Context> all = {
      {"local page in main", {"main", "orvaneos://localhost"}, Expect::Local},
      {"local page in pim-local", {"pim-local", "orvaneos://localhost"}, Expect::Local},
      {"local page in brain", {"brain", "orvaneos://localhost"}, Expect::Local},
      {"local page in browser", {"browser", "orvaneos://localhost"}, Expect::Local},
      {"local page in terminal", {"terminal", "orvaneos://localhost"}, Expect::Local},
      {"operator app in main", {"main", kOperator}, Expect::Operator},
      {"operator origin in pim-local", {"pim-local", kOperator}, Expect::Nothing},
      {"operator origin in browser-view", {"browser-view", kOperator}, Expect::Site},
      {"operator host over http in main", {"main", "http://app.orvaneos.example"}, Expect::Nothing},
      {"operator host on another port in main", {"main", "https://app.orvaneos.example:8443"}, Expect::Nothing},
      {"a sub-domain of the operator in main", {"main", "https://x.app.orvaneos.example"}, Expect::Nothing},
      {"foreign https site in main", {"main", "https://evil.example"}, Expect::Nothing},
      {"foreign http site in main", {"main", "http://evil.example"}, Expect::Nothing},
      {"https site in browser-view", {"browser-view", "https://news.example"}, Expect::Site},
      {"http site with port in browser-view", {"browser-view", "http://127.0.0.1:8080"}, Expect::Site},
      {"local page in browser-view", {"browser-view", "orvaneos://localhost"}, Expect::Site},
      {"sandboxed frame (null origin) in main", {"main", "null"}, Expect::Nothing},
      {"sandboxed frame (null origin) in browser-view", {"browser-view", "null"}, Expect::Nothing},
      {"no-cors request (no origin) in brain", {"brain", ""}, Expect::Nothing},
      {"file origin in browser-view", {"browser-view", "file://"}, Expect::Nothing},
      {"data site in browser-view", {"browser-view", "data://x"}, Expect::Nothing},
      {"local page in an unknown window", {"devtools", "orvaneos://localhost"}, Expect::Nothing},
      {"label differing in case", {"Main", "orvaneos://localhost"}, Expect::Nothing},
  };
  return all;
}

TEST(Grants, EveryCommandFromEveryContext) {
  const Grants grants(kOperator);
  int checked = 0;
  for (const auto& [name, row] : expected()) {
    for (const Context& ctx : contexts()) {
      bool want = false;
      // There is no default branch, so a compiler that warns about unhandled enumerators points
      // here when Expect grows.
      switch (ctx.grants) {
        case Expect::Local:
          want = row.local;
          break;
        case Expect::Operator:
          want = row.operator_app;
          break;
        case Expect::Site:
          want = row.site;
          break;
        case Expect::Nothing:
          want = false;
          break;
      }
      // The message names command and context, since one run of this loop checks hundreds of
      // pairs.
      EXPECT_EQ(grants.allowed(name, ctx.caller), want) << name << " from " << ctx.what;
      ++checked;
    }
  }
  // Without this an empty table or context list would pass with nothing checked.
  EXPECT_GT(checked, 0);
}

TEST(Grants, UnknownNamesAreRefusedEverywhere) {
  const Grants grants(kOperator);
  for (const Context& ctx : contexts()) {
    EXPECT_FALSE(grants.allowed("no_such_command", ctx.caller));
    // Command names are compared with their case, so this is as unknown as a made-up name.
    EXPECT_FALSE(grants.allowed("HEALTHCHECK", ctx.caller));
    EXPECT_FALSE(grants.allowed("", ctx.caller));
  }
}

// The dispatch tests expect this same wording in the reply to a refused call, so a change here
// changes what pages receive.
TEST(Grants, RefusalText) { EXPECT_EQ(refusal_text("vault_list"), "Command vault_list not allowed by ACL"); }

TEST(Grants, OriginPatterns) {
  EXPECT_TRUE(origin_matches("https://*", "https://a.b"));
  // The star covers host and port together, and the path part of the pattern does not keep an
  // origin, which has no path, from matching.
  EXPECT_TRUE(origin_matches("https://*/*", "https://a.b:444"));
  EXPECT_FALSE(origin_matches("https://*", "http://a.b"));
  // The star needs at least one character: a scheme without a host is no match.
  EXPECT_FALSE(origin_matches("https://*", "https://"));
  EXPECT_FALSE(origin_matches("https://*", "null"));
  EXPECT_FALSE(origin_matches("https://*", ""));
  EXPECT_TRUE(origin_matches(kOperator, kOperator));
  // A longer host that begins with the operator's. Comparing only the beginning of the string
  // would let it through.
  EXPECT_FALSE(origin_matches(kOperator, "https://app.orvaneos.example.evil"));
}

TEST(Grants, TheThreeCapabilitySets) {
  const Grants grants(kOperator);
  // An ASSERT, because the lines below index the first three sets and would read past the end of a
  // shorter list.
  ASSERT_EQ(grants.sets().size(), 3u);
  EXPECT_EQ(grants.sets()[0].identifier, "default");
  EXPECT_EQ(grants.sets()[1].identifier, "remote-main");
  EXPECT_EQ(grants.sets()[2].identifier, "browser-view");
  // The sets are made from the table's rows; each holds exactly the names the
  // published table gives it, and every name is a command or facility.
  std::set<std::string> local, operator_app, site;
  // Turns each column of the table into the set of names that its capability set should hold.
  for (const auto& [name, row] : expected()) {
    if (row.local) local.insert(name);
    if (row.operator_app) operator_app.insert(name);
    if (row.site) site.insert(name);
  }
  // As std::set the permissions compare equal whatever order the capability set lists them in.
  const auto names = [](const CapabilitySet& set) {
    return std::set<std::string>(set.permissions.begin(), set.permissions.end());
  };
  EXPECT_EQ(names(grants.sets()[0]), local);
  EXPECT_EQ(names(grants.sets()[1]), operator_app);
  EXPECT_EQ(names(grants.sets()[2]), site);
  const CommandRegistry registry = build_registry();
  for (const auto& set : grants.sets()) {
    // A permission the registry cannot find would grant nothing, for example because its name is
    // misspelt.
    for (const auto& p : set.permissions) EXPECT_TRUE(registry.find(p)) << p;
  }
}

TEST(Grants, EveryRowOfBothTablesHasAnExpectation) {
  const CommandRegistry registry = build_registry();
  // The opposite direction: a command or facility registered without a row fails here, where the
  // pair-by-pair test, which walks only the table, would pass over it.
  for (const Command& c : registry.all()) EXPECT_TRUE(expected().count(std::string(c.name))) << c.name;
}

}  // namespace
}  // namespace orv
