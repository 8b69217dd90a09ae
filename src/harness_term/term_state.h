// The one open terminal session, if any.
#pragma once

#include <memory>
#include <mutex>

#include "harness_term/terminal.h"

namespace orv {

struct TermState {
  explicit TermState(TerminalBackend& terminal) : backend(terminal) {}

  // Opens the sessions; outlives this state.
  TerminalBackend& backend;
  // Guards `session`. Session close holds it across the process-tree kill.
  std::mutex mutex;
  std::unique_ptr<TermSession> session;
};

// Session close: takes the session out and closes it, all under the lock, so a
// write arriving meanwhile waits. Nothing happens without a session. Any
// thread; on the UI thread it blocks it until the shell's tree has ended (the
// window-close routing of the terminal window calls it).
void close_session(TermState& state);

}  // namespace orv
