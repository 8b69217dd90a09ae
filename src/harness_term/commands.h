// Commands of the terminal sessions.
#pragma once

#include "harness_term/term_state.h"
#include "lib/command.h"

namespace orv {

// Closes the current session before opening, so a failed open leaves none from before.
CommandResult term_open(const Args& args, const Call& call, Services& services, TermState& term);
// Queues `data` for the session's input writer and returns at once, however
// slowly the shell's program reads (InputWriter::push). Rejects when the input
// waiting would pass kMaxWaitingInput, and with the system's text of a write to
// the console that failed after an earlier term_write of the session had
// returned (logged when it happened); either way nothing of `data` is queued.
CommandResult term_write(const Args& args, const Call& call, Services& services, TermState& term);
CommandResult term_resize(const Args& args, const Call& call, Services& services, TermState& term);
CommandResult term_close(const Args& args, const Call& call, Services& services, TermState& term);

}  // namespace orv
