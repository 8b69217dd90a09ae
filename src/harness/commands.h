// Commands of the coding-agent harness.
#pragma once

#include "harness/brain_cancel.h"
#include "lib/command.h"

namespace orv {

CommandResult harness_status(const Args& args, const Call& call, Services& services);
CommandResult save_mcp_token(const Args& args, const Call& call, Services& services);
CommandResult send_turn(const Args& args, const Call& call, Services& services);
// Stores the running process id in `cancel`; brain_cancel must be given the same object to reach
// it.
CommandResult brain_complete(const Args& args, const Call& call, Services& services, BrainCancel& cancel);
// Gives true when a completion's id was in the slot, false when there was none.
CommandResult brain_cancel(const Args& args, const Call& call, Services& services, BrainCancel& cancel);

}  // namespace orv
