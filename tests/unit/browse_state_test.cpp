// Browsing state without a window: the activity log, the navigation policy,
// the allowlist, the consent gate, nonces and what frames may show.
#include "browser/browse_state.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/dispatch.h"
#include "browser/commands.h"
#include "browser/page_request.h"
#include "support.h"

namespace orv {
namespace {

using test::TestServices;

std::vector<std::pair<std::string, std::string>> log_of(BrowseState& state) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : state.audit_log->copy()) out.emplace_back(e.action, e.url);
  return out;
}

using Log = std::vector<std::pair<std::string, std::string>>;

// One entry more than the limit: the first is dropped, which leaves numbers 2 to 501, exactly 500
// entries.
TEST(BrowseLog, KeepsTheNewest500) {
  Guarded<AuditLog> log;
  for (int i = 1; i <= 501; ++i) append_audit(log, "open", "https://e.example/" + std::to_string(i));
  const AuditLog entries = log.copy();
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().url, "https://e.example/2");
  EXPECT_EQ(entries.back().url, "https://e.example/501");
  // Guards the unit: a count of seconds since the epoch would be about a thousand times smaller
  // and fail.
  EXPECT_GT(entries.back().ts_ms, 1'600'000'000'000u);
}

TEST(BrowseLog, AuditCommandGivesKeysInOrderOldestFirst) {
  TestServices t;
  append_audit(*t.state.browse.audit_log, "open", "https://a.example/");
  append_audit(*t.state.browse.audit_log, "blocked", "about:blank");
  const CommandResult r = t.call("browse_audit");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 2u);
  // Collected by iteration to check the order as well as the names. Sorted keys would put action
  // before ts_ms.
  std::vector<std::string> keys;
  for (auto& [key, value] : r.value()[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts_ms", "action", "url"}));
  EXPECT_TRUE(r.value()[0]["ts_ms"].is_number_unsigned());
  EXPECT_EQ(r.value()[1]["action"], "blocked");
}

TEST(NavigationPolicy, AllowsOnlyHttpAndHttpsAndLogsEveryDecision) {
  BrowseState state;
  state.current_url->with([](std::string& u) { u = "https://start.example/"; });
  // The policy both decides and records: an allowed address becomes the current one, and either
  // outcome adds a log entry.
  auto policy = make_navigation_policy(state);
  // Stored in normalised form, with the host in lower case and the space written as %20.
  EXPECT_TRUE(policy("https://Next.Example/a b"));
  EXPECT_EQ(state.current_url->copy(), "https://next.example/a%20b");
  EXPECT_FALSE(policy("about:blank"));
  EXPECT_FALSE(policy("data:text/html,<b>x</b>"));
  EXPECT_FALSE(policy("file:///etc/passwd"));
  EXPECT_FALSE(policy("orvane://localhost/index.html"));
  EXPECT_TRUE(policy("http://plain.example"));
  EXPECT_EQ(state.current_url->copy(), "http://plain.example/");
  // Allowed addresses are logged as normalised, as the first and last entries show.
  EXPECT_EQ(log_of(state), (Log{{"navigate", "https://next.example/a%20b"},
                                {"blocked", "about:blank"},
                                {"blocked", "data:text/html,<b>x</b>"},
                                {"blocked", "file:///etc/passwd"},
                                {"blocked", "orvane://localhost/index.html"},
                                {"navigate", "http://plain.example/"}}));
}

TEST(NavigationPolicy, OutlivesTheStateItCameFrom) {
  std::function<bool(const std::string&)> policy;
  std::shared_ptr<Guarded<AuditLog>> log;
  {
    BrowseState state;
    policy = make_navigation_policy(state);
    // Keeps the log reachable after the state is destroyed at the end of this block.
    log = state.audit_log;
  }
  // The policy must hold shared ownership of what it writes to. A reference to the state would
  // dangle here.
  EXPECT_TRUE(policy("https://still.example/"));
  EXPECT_EQ(log->copy().size(), 1u);
}

TEST(BrowseAllow, StoresTrimmedLogsAsPassedAndIgnoresBlank) {
  TestServices t;
  auto allow = [&](const char* domain, bool on) {
    // The answer is whether the domain may be acted on after the call, not whether the call
    // changed anything.
    return t.call("browse_allow", {{"domain", domain}, {"allow", on}}).value();
  };
  // A blank domain gives false even when asked to allow, and nothing is logged.
  EXPECT_EQ(allow("   ", true), false);
  EXPECT_EQ(allow("", false), false);
  EXPECT_TRUE(log_of(t.state.browse).empty());

  EXPECT_EQ(allow("  b.example ", true), true);
  EXPECT_EQ(allow("A.example", true), true);  // stored as given, never lower-cased
  EXPECT_EQ(allow("c.example", true), true);
  EXPECT_EQ(allow("c.example", false), false);
  // Revoking a domain that was never allowed changes nothing in the list, yet it is still logged.
  EXPECT_EQ(allow("never.example", false), false);
  // The list is sorted by bytes, not by time of entry: b.example was added first, but an
  // upper-case A sorts before a lower-case b.
  EXPECT_EQ(t.call("browse_allowlist").value(), Json::parse(R"(["A.example","b.example"])"));
  EXPECT_EQ(log_of(t.state.browse), (Log{{"allow-acting", "  b.example "},
                                         {"allow-acting", "A.example"},
                                         {"allow-acting", "c.example"},
                                         {"revoke-acting", "c.example"},
                                         {"revoke-acting", "never.example"}}));
}

TEST(BrowseCurrent, ReportsAddressDomainAndConsent) {
  TestServices t;
  EXPECT_EQ(t.call("browse_current").value(), Json::parse(R"({"url":"","domain":"","act_allowed":false})"));
  t.state.browse.current_url->with([](std::string& u) { u = "https://www.shop.example:8443/cart"; });
  (void)t.call("browse_allow", {{"domain", "shop.example"}, {"allow", true}});
  EXPECT_EQ(t.call("browse_current").value()["act_allowed"], false);  // no suffix matching
  (void)t.call("browse_allow", {{"domain", "www.shop.example"}, {"allow", true}});
  EXPECT_EQ(
      t.call("browse_current").value(),
      Json::parse(R"({"url":"https://www.shop.example:8443/cart","domain":"www.shop.example","act_allowed":true})"));
  (void)t.call("browse_allow", {{"domain", "www.shop.example"}, {"allow", false}});
  EXPECT_EQ(t.call("browse_current").value()["act_allowed"], false);
}

TEST(BrowseAct, UnknownKindsAreRefusedBeforeAnythingIsLogged) {
  TestServices t;
  t.state.browse.current_url->with([](std::string& u) { u = "https://ok.example/"; });
  (void)t.call("browse_allow", {{"domain", "ok.example"}, {"allow", true}});
  const size_t before = log_of(t.state.browse).size();
  // Kinds are compared exactly: a capital letter or a trailing space is enough to make one
  // unknown.
  for (const char* kind : {"Click", "type", "", "fill "}) {
    const CommandResult r = t.call("browse_act", {{"elRef", 0}, {"kind", kind}});
    ASSERT_FALSE(r.ok()) << kind;
    EXPECT_EQ(r.error(), "Unknown action.");
  }
  EXPECT_EQ(log_of(t.state.browse).size(), before);
}

TEST(BrowseAct, ConsentGateNamesTheDomainOrThisPageAndLogsTheAddress) {
  TestServices t;
  // No address is set, so there is no domain to name and the message says "this page".
  CommandResult r = t.call("browse_act", {{"elRef", 1}, {"kind", "click"}});
  EXPECT_EQ(r.error(), "Acting isn't enabled on this page \xE2\x80\x94 turn on 'Allow acting on this site' first.");

  // The message names the host in lower case, while the log keeps the address exactly as stored.
  t.state.browse.current_url->with([](std::string& u) { u = "https://News.example/story?id=4"; });
  r = t.call("browse_act", {{"elRef", 1}, {"kind", "fill"}, {"value", "x"}});
  EXPECT_EQ(r.error(), "Acting isn't enabled on news.example \xE2\x80\x94 turn on 'Allow acting on this site' first.");

  // Allowed, but no view to act in: refused without a log entry.
  (void)t.call("browse_allow", {{"domain", "news.example"}, {"allow", true}});
  // Passing the consent gate is not enough. Without a view the action stops before reaching a
  // page, so the log below has no entry for it.
  r = t.call("browse_act", {{"elRef", 1}, {"kind", "submit"}, {"value", nullptr}});
  EXPECT_EQ(r.error(), "Open a page first.");

  EXPECT_EQ(
      log_of(t.state.browse),
      (Log{{"act-blocked", ""}, {"act-blocked", "https://News.example/story?id=4"}, {"allow-acting", "news.example"}}));
}

// The view's page is gone with its web process: acting is refused and the
// old page's origin reports nothing until a page is loaded again.
TEST(BrowseCrash, TheGoneAddressGatesNothingUntilAPageCommits) {
  TestServices t;
  const auto commit = make_commit_recorder(t.state.browse);
  const auto crash = make_crash_recorder(t.state.browse);
  // Consent is judged by this address, while reports are checked against the origin that the
  // commit below records. Both are filled so that the crash has something to clear.
  t.state.browse.current_url->with([](std::string& u) { u = "https://shop.example/cart"; });
  commit("https://shop.example/cart");
  (void)t.call("browse_allow", {{"domain", "shop.example"}, {"allow", true}});

  // The address to log is passed in. The recorder clears the current address and the origin, so
  // even an allowed domain no longer permits acting.
  crash("https://shop.example/cart");
  EXPECT_EQ(t.call("browse_current").value(), Json::parse(R"({"url":"","domain":"","act_allowed":false})"));
  EXPECT_EQ(t.call("browse_act", {{"elRef", 1}, {"kind", "click"}}).error(),
            "Acting isn't enabled on this page \xE2\x80\x94 turn on 'Allow acting on this site' first.");
  EXPECT_EQ(t.state.browse.view_origin->copy(), "");
  // The crash entry names the lost page, and the later refusal has an empty address because
  // nothing is shown any more.
  EXPECT_EQ(log_of(t.state.browse),
            (Log{{"allow-acting", "shop.example"}, {"crashed", "https://shop.example/cart"}, {"act-blocked", ""}}));
  // The allowlist is the user's and stays.
  EXPECT_EQ(t.call("browse_allowlist").value(), Json::parse(R"(["shop.example"])"));
}

TEST(Nonce, Is128RandomBitsFreshEveryTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string nonce = make_nonce();
    // 32 hexadecimal digits of 4 bits each make the 128 bits.
    ASSERT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{32}"))) << nonce;
    seen.insert(nonce);
  }
  // The set drops duplicates, so the count reaches 1000 only if no nonce was repeated.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(FrameDocument, OnlyTheWebAndASitesOwnInlineDocuments) {
  const struct {
    const char* address;
    FrameDocument kind;
  } cases[] = {
      {"https://shop.example/", FrameDocument::Web},
      {"HTTP://shop.example", FrameDocument::Web},
      {"about:blank", FrameDocument::Embedded},
      {"about:srcdoc", FrameDocument::Embedded},
      {"ABOUT:blank#x", FrameDocument::Embedded},
      {"data:text/html,<p>x</p>", FrameDocument::Embedded},
      {"blob:https://shop.example/0b6e9f3c", FrameDocument::Embedded},
      {"orvaneos://localhost/terminal.html", FrameDocument::Refused},
      {"ipc://localhost/browse_allow", FrameDocument::Refused},
      {"file:///etc/passwd", FrameDocument::Refused},
      {"javascript:alert(1)", FrameDocument::Refused},
      {"mailto:a@shop.example", FrameDocument::Refused},
      {"", FrameDocument::Refused},
      {"https://exa mple/", FrameDocument::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_document(c.address), c.kind) << c.address;
}

TEST(PageCall, TextGuardsTheCallAndQuotesTheNonce) {
  // The part before && makes the call do nothing on a page where the function is not defined,
  // instead of throwing.
  EXPECT_EQ(page_call_text("__pimReport", "1700000000000-0", ""),
            R"(window.__pimReport && window.__pimReport("1700000000000-0"))");
  // The extra arguments are appended as they are after the nonce, so they must bring their own
  // leading comma and be quoted already.
  EXPECT_EQ(page_call_text("__pimAct", "n", R"(, 3, "fill", "a\"b")"),
            R"(window.__pimAct && window.__pimAct("n", 3, "fill", "a\"b"))");
}

}  // namespace
}  // namespace orv
