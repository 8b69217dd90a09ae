// The one open terminal session, if any.
#pragma once

#include <memory>
#include <mutex>

#include "harness_term/input_writer.h"
#include "harness_term/terminal.h"

namespace orv {

struct TermState {
  explicit TermState(TerminalBackend& terminal) : backend(terminal) {}

  // Opens the sessions; outlives this state.
  TerminalBackend& backend;
  // Guards `session` and `input`. Session close holds it across the
  // process-tree kill; nothing holds it while waiting for the console to take
  // input.
  std::mutex mutex;
  std::unique_ptr<TermSession> session;
  // The session's input writer, there exactly while `session` is; it writes
  // to session->input(), so it stops first (and is declared after it, so it
  // is destroyed first too).
  std::unique_ptr<InputWriter> input;
};

// Session close: takes the session out and closes it, all under the lock, so a
// write arriving meanwhile waits. The input writer stops first, dropping what
// waits and whatever write was waiting for the console. Nothing happens without
// a session. Any thread; on the UI thread it blocks it until the shell's tree
// has ended (the window-close routing of the terminal window calls it).
void close_session(TermState& state);

}  // namespace orv
