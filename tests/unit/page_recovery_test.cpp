// When a window tries an unreachable address again, and when it stops
// reloading a page whose web process keeps ending.
#include "app/page_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

namespace orv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Draws count pauses from the caller's schedule, taken by reference, so each call moves the
// schedule on and the next one continues where it stopped. The numbers are milliseconds, as the
// expected lists show.
std::vector<long> pauses(RetrySchedule& schedule, int count) {
  std::vector<long> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<long>(schedule.next().count()));
  return out;
}

TEST(RetrySchedule, DoublesFromTwoSecondsUpToAMinute) {
  RetrySchedule schedule;
  // The doubling would give 64000 after 32000; the cap cuts it to 60000, and the pause then stays
  // there however often it is drawn.
  EXPECT_EQ(pauses(schedule, 8), (std::vector<long>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
}

TEST(RetrySchedule, StartsOverAfterASuccess) {
  RetrySchedule schedule;
  // Only the side effect counts here: after four draws, up to 16000, the next pause without the
  // reset would be 32000.
  pauses(schedule, 4);
  schedule.reset();
  EXPECT_EQ(pauses(schedule, 2), (std::vector<long>{2000, 4000}));
}

TEST(RetrySchedule, OtherBounds) {
  struct Case {
    milliseconds first, longest;
    std::vector<long> expected;
  };
  const Case cases[] = {
      {milliseconds(300), milliseconds(1000), {300, 600, 1000, 1000}},  // the cap cuts a doubling short
      {seconds(5), seconds(1), {1000, 1000}},                           // a first pause above the cap is capped
      {seconds(1), seconds(1), {1000, 1000, 1000}},
  };
  for (const Case& c : cases) {
    // A schedule of its own for each case, since drawing changes it. The length of the expected
    // list decides how many pauses are drawn, so a case can be made longer without touching the
    // loop.
    RetrySchedule schedule(c.first, c.longest);
    EXPECT_EQ(pauses(schedule, static_cast<int>(c.expected.size())), c.expected) << c.first.count();
  }
}

// The minute slides with each end. With ends at 0, 30, 59 and 60, the last one finds the end at 0
// exactly a minute old and drops it, but 30, 59 and 60 still make three. The refused end at 59
// must therefore count as well, or the answer at 60 would be true.
TEST(CrashBudget, ThirdEndWithinAMinuteStopsTheReloading) {
  struct Case {
    const char* what;
    std::vector<int> at_seconds;  // the ends, in order
    std::vector<bool> reload;     // what each end answers
  };
  const Case cases[] = {
      {"three quick ends", {0, 1, 2}, {true, true, false}},
      {"ends keep coming", {0, 1, 2, 3, 50}, {true, true, false, false, false}},
      {"spread over more than a minute", {0, 40, 70, 130}, {true, true, true, true}},
      {"the oldest leaves the minute", {0, 30, 59, 60}, {true, true, false, false}},
      {"an end a full minute back no longer counts", {0, 1, 60}, {true, true, true}},
      {"quiet again after stopping", {0, 1, 2, 200}, {true, true, false, true}},
  };
  for (const Case& c : cases) {
    CrashBudget budget;
    // A fixed time instead of now() keeps the cases repeatable, and the hour leaves room to look a
    // minute back without going before the clock's epoch.
    const auto start = CrashBudget::Clock::time_point{} + std::chrono::hours(1);
    std::vector<bool> got;
    for (int s : c.at_seconds) got.push_back(budget.record(start + seconds(s)));
    EXPECT_EQ(got, c.reload) << c.what;
  }
}

// The main window goes back to the address it showed, while the terminal and brain windows go to
// their own document with "?recovered", which replaces any query and fragment that was there. The
// browser view still gets its address as the target, but no reload.
TEST(PlanAfterCrash, EachKindOfWindowBringsBackItsOwnPage) {
  struct Case {
    std::string_view window;
    const char* shown;
    // When true, the shown address belongs to the offline document, so the target is taken from
    // previous instead.
    bool showing_offline;
    const char* previous;
    const char* target;
    bool reload;
    CrashPlan::Notice notice;
  } cases[] = {
      {kMainLabel, "https://app.example.com/inbox", false, "", "https://app.example.com/inbox", true,
       CrashPlan::Notice::Reloaded},
      // nothing shown yet: the configured address
      {kMainLabel, "", false, "", "https://app.example.com/", true, CrashPlan::Notice::Reloaded},
      // the offline document stood for an address: that one is tried again
      {kMainLabel, "https://app.example.com/", true, "https://app.example.com/deep", "https://app.example.com/deep",
       true, CrashPlan::Notice::Reloaded},
      {kTerminalLabel, "orvaneos://localhost/terminal.html?x=1#end", false, "",
       "orvaneos://localhost/terminal.html?recovered", true, CrashPlan::Notice::Reloaded},
      {kBrainLabel, "", false, "", "orvaneos://localhost/brain.html?recovered", true, CrashPlan::Notice::Reloaded},
      // never by itself, whatever the budget says
      {kBrowserViewLabel, "https://example.com/", false, "", "https://example.com/", false, CrashPlan::Notice::Stopped},
  };
  for (const Case& c : cases) {
    // With a fresh budget each end is the first one, so the refusal for the browser view can come
    // only from the kind of window and not from the count.
    CrashBudget budget;
    const CrashPlan plan = plan_after_crash(*window_row(c.window), PageEnd::OutOfMemory, c.shown, c.showing_offline,
                                            c.previous, "https://app.example.com/", budget, CrashBudget::Clock::now());
    EXPECT_EQ(plan.reload_target, c.target) << c.window << " " << c.shown;
    EXPECT_EQ(plan.reload, c.reload) << c.window;
    EXPECT_EQ(plan.notice, c.notice) << c.window;
    // The cause of the end is named in the text whether the page is reloaded or not.
    EXPECT_NE(plan.text.find("exceeded its memory limit"), std::string::npos) << plan.text;
  }
}

TEST(PlanAfterCrash, TheThirdEndWithinAMinuteLeavesTheButton) {
  CrashBudget budget;
  // The clock is read once and the seconds are added to it, so the ends are exactly one second
  // apart however slowly the test runs.
  const auto now = CrashBudget::Clock::now();
  const WindowRow terminal = *window_row(kTerminalLabel);
  std::vector<bool> reloads;
  for (int i = 0; i < 3; ++i) {
    // All calls share one budget, and each call records its end there; that is what turns the
    // third answer to false.
    reloads.push_back(plan_after_crash(terminal, PageEnd::Crashed, "orvaneos://localhost/terminal.html", false, "", "",
                                       budget, now + seconds(i))
                          .reload);
  }
  EXPECT_EQ(reloads, (std::vector<bool>{true, true, false}));
  // A fourth end, with no shown address this time: the target must still be the terminal's own
  // document, so it cannot depend on what was shown.
  const CrashPlan last = plan_after_crash(terminal, PageEnd::Crashed, "", false, "", "", budget, now + seconds(3));
  EXPECT_EQ(last.notice, CrashPlan::Notice::Stopped);
  EXPECT_EQ(last.reload_target, "orvaneos://localhost/terminal.html?recovered");  // for the button
  EXPECT_NE(last.text.find("three times within a minute"), std::string::npos);
}

TEST(CertificateReasons, OneSentencePerProblemInAFixedOrder) {
  // The flags are joined with |, which carries no order, so the order of the sentences is the
  // function's own. The port and path in the address must not show up in the name it reports.
  const auto reasons = certificate_reasons(kCertificateExpired | kCertificateUnknownAuthority | kCertificateBadIdentity,
                                           "https://app.example.com:8443/x");
  // Stops the test here on a wrong count, as the lines below index the list.
  ASSERT_EQ(reasons.size(), 3u);
  EXPECT_EQ(reasons[0].rfind("Untrusted", 0), 0u);
  EXPECT_EQ(reasons[1], "Name mismatch: the certificate was issued for another name than app.example.com.");
  EXPECT_EQ(reasons[2].rfind("Expired", 0), 0u);
  // An address without a readable host still gets a full sentence, with "this server" in place of
  // the name.
  EXPECT_EQ(certificate_reasons(kCertificateBadIdentity, "not an address")[0],
            "Name mismatch: the certificate was issued for another name than this server.");
  // No flag set gives one general sentence, so the list is not empty even then.
  EXPECT_EQ(certificate_reasons(0, "https://a.example/"), std::vector<std::string>{"The certificate was refused."});
}

// The details come from the failed address, which a redirect or a typed
// address chooses: they must not be able to end the script they stand in.
TEST(OfflineDocument, TheDetailsCannotLeaveTheirScript) {
  const std::string page = "<script>const details = /*details*/null;</script>";
  const std::string html =
      offline_document(page, OfflineDetails{"https://a.example/</script><script>alert(1)</script><!--",
                                            "p",
                                            "d",
                                            {"r"},
                                            std::chrono::milliseconds(2001)});
  // The page's own closing tag rightly remains, so the search is for a closing tag followed by an
  // opening one, which only the address could bring in.
  EXPECT_EQ(html.find("</script><script>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<!--"), std::string::npos);
  // Cuts out what replaced the mark: 24 characters stand before it, "<script>const details = ",
  // and 10 after it, ";</script>".
  const std::string json = html.substr(24, html.size() - 24 - 10);
  const Json details = Json::parse(json);
  // Parsing gives back the exact address, so the escaping changes only how the text is written and
  // not its value.
  EXPECT_EQ(details["address"], "https://a.example/</script><script>alert(1)</script><!--");
  // 2001 ms is rounded up to 3 whole seconds; rounding down would announce 2, before the retry is
  // due.
  EXPECT_EQ(details["retry_seconds"], 3);
  EXPECT_EQ(details["certificate"], true);
  // A page without the mark comes back unchanged.
  EXPECT_EQ(offline_document("<p>no mark</p>", OfflineDetails{}), "<p>no mark</p>");
}

}  // namespace
}  // namespace orv
