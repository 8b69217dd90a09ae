// Commands of the self-update.
#pragma once

#include "lib/command.h"

namespace orv {

CommandResult check_update(const Args& args, const Call& call, Services& services);
CommandResult install_update(const Args& args, const Call& call, Services& services);

}  // namespace orv
