// Commands of the vault: the notes folder and its agent chat.
#pragma once

#include "lib/command.h"

namespace orv {

CommandResult vault_status(const Args& args, const Call& call, Services& services);
CommandResult vault_set_path(const Args& args, const Call& call, Services& services);
CommandResult vault_list(const Args& args, const Call& call, Services& services);
CommandResult vault_read(const Args& args, const Call& call, Services& services);
CommandResult vault_write(const Args& args, const Call& call, Services& services);
CommandResult vault_create(const Args& args, const Call& call, Services& services);
CommandResult vault_chat(const Args& args, const Call& call, Services& services);

}  // namespace orv
