#include "ollama/commands.h"

#include "lib/services.h"

namespace orv {

CommandResult ollama_status(const Args&, Services&) { return Error{"ollama_status is not available in this build yet."}; }
CommandResult ollama_chat(const Args&, Services&) { return Error{"ollama_chat is not available in this build yet."}; }

}  // namespace orv
