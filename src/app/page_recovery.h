// How a window gets its page back: the pauses between attempts to reach an
// address that did not answer, and how many ends of its web process a window
// takes before it stops reloading by itself. Times are passed in, so tests
// steer them.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace orv {

// Pauses before the next attempt to load an address that could not be
// reached: `first` after the first failure, twice the previous pause after
// each further one, never more than `longest`.
class RetrySchedule {
 public:
  using Duration = std::chrono::milliseconds;

  explicit RetrySchedule(Duration first = std::chrono::seconds(2), Duration longest = std::chrono::minutes(1));

  // The pause before the next attempt; the pause after that one is longer.
  Duration next();
  // The address loaded: the next failure starts again from `first`.
  void reset() { next_ = first_; }

 private:
  Duration first_;
  Duration longest_;
  Duration next_;
};

// Ends of one window's web process. A page that takes its process down each
// time it loads would be reloaded forever: after `limit` ends within
// `period` the window stops reloading by itself.
class CrashBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CrashBudget(size_t limit = 3, Clock::duration period = std::chrono::minutes(1));

  // Records an end at `now`; true when the page may still be reloaded by
  // itself. Times are given in order.
  bool record(Clock::time_point now);

 private:
  size_t limit_;
  Clock::duration period_;
  std::deque<Clock::time_point> ends_;  // within `period_` of the last one
};

}  // namespace orv
