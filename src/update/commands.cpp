#include "update/commands.h"

#include "lib/services.h"

namespace orv {

CommandResult check_update(const Args&, Services&) { return Error{"check_update is not available in this build yet."}; }
CommandResult install_update(const Args&, Services&) { return Error{"install_update is not available in this build yet."}; }

}  // namespace orv
