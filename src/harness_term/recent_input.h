// When the user last typed into a terminal session: a reader in front of a
// slow page keeps output shallow while someone types, so an echo waits behind
// little output, and deep otherwise, so a flood is shown fast.
#pragma once

#include <atomic>
#include <chrono>
#include <limits>

namespace orv {

// Any thread: the session's writer notes keys, its reader asks.
class RecentInput {
 public:
  using Clock = std::chrono::steady_clock;

  void note(Clock::time_point now = Clock::now()) { last_.store(now.time_since_epoch().count()); }

  // True when input was noted within `window` before `now`.
  bool within(std::chrono::milliseconds window, Clock::time_point now = Clock::now()) const {
    const Clock::rep last = last_.load();
    if (last == kNever) return false;
    return now - Clock::time_point(Clock::duration(last)) < window;
  }

 private:
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> last_{kNever};
};

}  // namespace orv
