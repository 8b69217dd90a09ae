// Commands of the sandboxed browser.
#pragma once

#include "browser/browse_state.h"
#include "lib/command.h"

namespace orv {

// Commands of the browsing view, most of them working on one shared BrowseState passed by
// reference; browse_close alone is not handed it. A command that asks the page something has to
// run on a worker thread, since page_request blocks until the answer or its time limit.
CommandResult browse_open(const Args& args, const Call& call, Services& services, BrowseState& browse);
CommandResult browse_close(const Args& args, const Call& call, Services& services);
CommandResult browse_read(const Args& args, const Call& call, Services& services, BrowseState& browse);
CommandResult browse_elements(const Args& args, const Call& call, Services& services, BrowseState& browse);
// The way back for page_request: the page's answer arrives here and wakes the waiter holding the
// same nonce.
CommandResult browse_report(const Args& args, const Call& call, Services& services, BrowseState& browse);
CommandResult browse_act(const Args& args, const Call& call, Services& services, BrowseState& browse);
CommandResult browse_allow(const Args& args, const Call& call, Services& services, BrowseState& browse);
CommandResult browse_allowlist(const Args& args, const Call& call, Services& services, BrowseState& browse);
CommandResult browse_current(const Args& args, const Call& call, Services& services, BrowseState& browse);
CommandResult browse_audit(const Args& args, const Call& call, Services& services, BrowseState& browse);

}  // namespace orv
