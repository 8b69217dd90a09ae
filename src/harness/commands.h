// Commands of the coding-agent harness.
#pragma once

#include "lib/command.h"

namespace orv {

CommandResult harness_status(const Args& args, Services& services);
CommandResult save_mcp_token(const Args& args, Services& services);
CommandResult send_turn(const Args& args, Services& services);
CommandResult brain_complete(const Args& args, Services& services);
CommandResult brain_cancel(const Args& args, Services& services);

}  // namespace orv
