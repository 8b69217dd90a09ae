/*
 * Keeps the timing rules for reloading a page: growing pauses between attempts and a limit on
 * process ends.
 */
#include "app/page_recovery.h"

#include <algorithm>

namespace orv {

RetrySchedule::RetrySchedule(Duration first, Duration longest)
    : first_(std::min(first, longest)), longest_(longest), next_(first_) {}

RetrySchedule::Duration RetrySchedule::next() {
  const Duration pause = next_;
  // With the defaults the pauses run 2, 4, 8, 16, 32, 60, 60 seconds.
  next_ = std::min(next_ * 2, longest_);
  return pause;
}

CrashBudget::CrashBudget(size_t limit, Clock::duration period) : limit_(limit), period_(period) {}

bool CrashBudget::record(Clock::time_point now) {
  ends_.push_back(now);
  while (!ends_.empty() && now - ends_.front() >= period_) ends_.pop_front();
  // With limit 3, the third end still counted returns false.
  return ends_.size() < limit_;
}

}  // namespace orv
