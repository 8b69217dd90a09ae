// When a window tries an unreachable address again, and when it stops
// reloading a page whose web process keeps ending.
#include "app/page_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<long> pauses(RetrySchedule& schedule, int count) {
  std::vector<long> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<long>(schedule.next().count()));
  return out;
}

TEST(RetrySchedule, DoublesFromTwoSecondsUpToAMinute) {
  RetrySchedule schedule;
  EXPECT_EQ(pauses(schedule, 8), (std::vector<long>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
}

TEST(RetrySchedule, StartsOverAfterASuccess) {
  RetrySchedule schedule;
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
    RetrySchedule schedule(c.first, c.longest);
    EXPECT_EQ(pauses(schedule, static_cast<int>(c.expected.size())), c.expected) << c.first.count();
  }
}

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
    const auto start = CrashBudget::Clock::time_point{} + std::chrono::hours(1);
    std::vector<bool> got;
    for (int s : c.at_seconds) got.push_back(budget.record(start + seconds(s)));
    EXPECT_EQ(got, c.reload) << c.what;
  }
}

}  // namespace
}  // namespace orv
