// Commands of the terminal sessions.
#pragma once

#include "lib/command.h"

namespace orv {

CommandResult term_open(const Args& args, Services& services);
CommandResult term_write(const Args& args, Services& services);
CommandResult term_resize(const Args& args, Services& services);
CommandResult term_close(const Args& args, Services& services);

}  // namespace orv
