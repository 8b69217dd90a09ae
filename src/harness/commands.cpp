#include "harness/commands.h"

#include "lib/services.h"

namespace orv {

CommandResult harness_status(const Args&, Services&) { return Error{"harness_status is not available in this build yet."}; }
CommandResult save_mcp_token(const Args&, Services&) { return Error{"save_mcp_token is not available in this build yet."}; }
CommandResult send_turn(const Args&, Services&) { return Error{"send_turn is not available in this build yet."}; }
CommandResult brain_complete(const Args&, Services&) { return Error{"brain_complete is not available in this build yet."}; }
CommandResult brain_cancel(const Args&, Services&) { return Error{"brain_cancel is not available in this build yet."}; }

}  // namespace orv
