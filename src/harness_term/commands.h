// Commands of the terminal sessions.
#pragma once

#include "harness_term/term_state.h"
#include "lib/command.h"

namespace orv {

// Closes the current session before opening, so a failed open leaves none from before.
CommandResult term_open(const Args& args, const Call& call, Services& services, TermState& term);
// Without a session this succeeds and does nothing, as do term_resize and term_close.
CommandResult term_write(const Args& args, const Call& call, Services& services, TermState& term);
CommandResult term_resize(const Args& args, const Call& call, Services& services, TermState& term);
CommandResult term_close(const Args& args, const Call& call, Services& services, TermState& term);

}  // namespace orv
