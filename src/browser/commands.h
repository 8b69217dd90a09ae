// Commands of the sandboxed browser.
#pragma once

#include "lib/command.h"

namespace orv {

CommandResult browse_open(const Args& args, Services& services);
CommandResult browse_close(const Args& args, Services& services);
CommandResult browse_read(const Args& args, Services& services);
CommandResult browse_elements(const Args& args, Services& services);
CommandResult browse_report(const Args& args, Services& services);
CommandResult browse_act(const Args& args, Services& services);
CommandResult browse_allow(const Args& args, Services& services);
CommandResult browse_allowlist(const Args& args, Services& services);
CommandResult browse_current(const Args& args, Services& services);
CommandResult browse_audit(const Args& args, Services& services);

}  // namespace orv
