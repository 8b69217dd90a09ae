#include "browser/commands.h"

#include "lib/services.h"

namespace orv {

CommandResult browse_open(const Args&, Services&) { return Error{"browse_open is not available in this build yet."}; }
CommandResult browse_close(const Args&, Services&) { return Error{"browse_close is not available in this build yet."}; }
CommandResult browse_read(const Args&, Services&) { return Error{"browse_read is not available in this build yet."}; }
CommandResult browse_elements(const Args&, Services&) { return Error{"browse_elements is not available in this build yet."}; }
CommandResult browse_report(const Args&, Services&) { return Error{"browse_report is not available in this build yet."}; }
CommandResult browse_act(const Args&, Services&) { return Error{"browse_act is not available in this build yet."}; }
CommandResult browse_allow(const Args&, Services&) { return Error{"browse_allow is not available in this build yet."}; }
CommandResult browse_allowlist(const Args&, Services&) { return Error{"browse_allowlist is not available in this build yet."}; }
CommandResult browse_current(const Args&, Services&) { return Error{"browse_current is not available in this build yet."}; }
CommandResult browse_audit(const Args&, Services&) { return Error{"browse_audit is not available in this build yet."}; }

}  // namespace orv
