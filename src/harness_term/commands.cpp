#include "harness_term/commands.h"

#include "lib/services.h"

namespace orv {

CommandResult term_open(const Args&, Services&) { return Error{"term_open is not available in this build yet."}; }
CommandResult term_write(const Args&, Services&) { return Error{"term_write is not available in this build yet."}; }
CommandResult term_resize(const Args&, Services&) { return Error{"term_resize is not available in this build yet."}; }
CommandResult term_close(const Args&, Services&) { return Error{"term_close is not available in this build yet."}; }

}  // namespace orv
