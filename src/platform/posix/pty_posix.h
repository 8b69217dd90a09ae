// Terminal sessions on POSIX systems: the user's login shell in a POSIX
// pseudo terminal, its output pumped to pages by a reader thread of its own.
// Its wake-ups are eventfds, which another POSIX system would make pipes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "harness_term/output_gate.h"
#include "harness_term/recent_input.h"
#include "harness_term/terminal.h"

namespace orv {
class EventSink;
}

namespace orv::posix {

// The reader's pacing figures are the portable ones (harness_term/output_gate.h).
using orv::PumpLimits;

// The reader loop: reads fd (blocking or not) in pieces of at most kTermReadBuffer bytes and
// broadcasts each as "terminal://data" (a JSON array of byte values), until a
// read gives nothing or fails, a broadcast fails, the gate closes or wake_fd
// (ignored when negative) becomes readable; then "terminal://exit" with null,
// unless the gate is closed. Neither fd is closed here. Runs on the calling
// thread (a session's reader thread) until it returns.
// `typed` (optional) is when the user last typed into the session.
void pump_output(int fd, int wake_fd, OutputGate& gate, EventSink& events, const PumpLimits& limits = {},
                 const RecentInput* typed = nullptr);

// Sessions in POSIX pseudo terminals (posix_openpt, TIOCSWINSZ); the shell is
// forked as a session leader, and closing a session ends that session's whole
// process tree. The master side is non-blocking: the session's input waits in
// poll beside a wake-up descriptor (TermInput), and an interrupt first drops
// the input the terminal holds unread, when the terminal's modes say an
// interrupt flushes it (ISIG without NOFLSH, with Ctrl+C as the interrupt
// key). Holds no state: sessions own everything they use. Any thread.
class PosixTerminal final : public TerminalBackend {
 public:
  // $SHELL of program when set, else the user's passwd entry, else /bin/sh.
  std::string login_shell(const EnvList& program) const override;
  Result<std::unique_ptr<TermSession>> open(const TermOptions& options, EventSink& events) override;
};

}  // namespace orv::posix
