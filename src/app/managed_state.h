// The three singletons created once at start-up, before any window exists, and
// handed by reference to the handlers that use them.
#pragma once

#include "browser/browse_state.h"
#include "harness/brain_cancel.h"
#include "harness_term/term_state.h"

namespace orv {

struct ManagedState {
  // The terminal's back end outlives the state.
  explicit ManagedState(TerminalBackend& terminal) : term(terminal) {}

  BrainCancel brain_cancel;
  TermState term;
  BrowseState browse;
};

}  // namespace orv
