// How a window gets its page back: the pauses between attempts to reach an
// address that did not answer, and how many ends of its web process a window
// takes before it stops reloading by itself. Times are passed in, so tests
// steer them.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/window_table.h"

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

// ---- the operator app unreachable ------------------------------------------------

// Why the operator app's address could not be loaded, as each engine's
// errors come down to it.
enum class LoadProblem {
  ConnectionRefused,  // nothing listens at the address
  TimedOut,           // the server took too long
  NoRoute,            // no network path: the computer may be offline
  NameNotFound,       // the server's name did not resolve
  SecureConnection,   // the TLS handshake failed (the certificate aside)
  ConnectionFailed,   // the connection broke or the answer was unreadable
  Unreachable,        // anything else
};

// The offline document's sentence for a problem.
std::string_view load_problem_text(LoadProblem problem);

// The detail of a load stopped because the server did not start answering
// within `limit`: "no answer within 30 s".
std::string answer_limit_detail(std::chrono::milliseconds limit);

// What is wrong with a server's certificate: bits of a set, as engines
// report several at once.
enum CertificateProblem : unsigned {
  kCertificateUnknownAuthority = 1u << 0,
  kCertificateBadIdentity = 1u << 1,
  kCertificateExpired = 1u << 2,
  kCertificateNotActivated = 1u << 3,
  kCertificateRevoked = 1u << 4,
  kCertificateInsecure = 1u << 5,
  kCertificateUnchecked = 1u << 6,
  // Not valid for a reason the engine does not name (an untrusted signer, a
  // weak key or algorithm, a broken pin...).
  kCertificateInvalid = 1u << 7,
};

// The problem sentence of the offline document when a certificate is refused.
inline constexpr std::string_view kCertificateRefusedText =
    "The app's server presented a certificate that can't be trusted, so the app was not loaded. "
    "OrvaneOS never loads it over a connection it can't trust.";

// One sentence per problem in `problems`, in a fixed order; `address` names
// the host a name mismatch is about. Never empty.
std::vector<std::string> certificate_reasons(unsigned problems, std::string_view address);

// What the offline document shows.
struct OfflineDetails {
  std::string address;
  std::string problem;
  std::string detail;
  std::vector<std::string> certificate_reasons;  // empty unless a certificate was refused
  RetrySchedule::Duration retry_in{};
};

// The offline document's HTML: `page` with its "/*details*/null" mark
// replaced by the details as JSON that can stand in a <script> element.
std::string offline_document(std::string_view page, const OfflineDetails& details);

// ---- web processes that end -------------------------------------------------------

// How a window's web process ended, as each engine's reasons come down to it.
enum class PageEnd { Crashed, OutOfMemory, EndedByProgram, Unresponsive, FailedToStart, Ended };

// "crashed", "exceeded its memory limit", ...: completes "its web process ...".
std::string_view page_end_text(PageEnd end);

// The local page itself with "?recovered" in place of its query and
// fragment: it tells the page it was loaded again after its process ended.
std::string recovered_address(std::string_view current);

// What a window does once its web process ended.
struct CrashPlan {
  enum class Notice { Reloaded, Stopped };
  Notice notice = Notice::Reloaded;
  std::string text;           // the bar's sentence
  std::string reload_target;  // what a reload or the bar's button loads; "" for nothing
  bool reload = false;        // load reload_target now
};

// `shown`: the address the view showed when its process ended; `previous`:
// the window's reload target until now (the address the offline document
// stands for, when `showing_offline`). Records the end in `crashes` for the
// windows that reload by themselves (never the browsing view).
CrashPlan plan_after_crash(const WindowRow& row, PageEnd end, std::string_view shown, bool showing_offline,
                           std::string_view previous, std::string_view operator_url, CrashBudget& crashes,
                           CrashBudget::Clock::time_point now);

}  // namespace orv
