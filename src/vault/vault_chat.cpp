#include "lib/services.h"
#include "vault/commands.h"

namespace orv {

CommandResult vault_status(const Args&, Services&) { return Error{"vault_status is not available in this build yet."}; }
CommandResult vault_chat(const Args&, Services&) { return Error{"vault_chat is not available in this build yet."}; }

}  // namespace orv
