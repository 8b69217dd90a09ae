#include "vault/commands.h"

#include "lib/services.h"

namespace orv {

CommandResult vault_set_path(const Args&, Services&) { return Error{"vault_set_path is not available in this build yet."}; }
CommandResult vault_list(const Args&, Services&) { return Error{"vault_list is not available in this build yet."}; }
CommandResult vault_read(const Args&, Services&) { return Error{"vault_read is not available in this build yet."}; }
CommandResult vault_write(const Args&, Services&) { return Error{"vault_write is not available in this build yet."}; }
CommandResult vault_create(const Args&, Services&) { return Error{"vault_create is not available in this build yet."}; }

}  // namespace orv
