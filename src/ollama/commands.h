// Commands of the local model client.
#pragma once

#include "lib/command.h"

namespace orv {

CommandResult ollama_status(const Args& args, Services& services);
CommandResult ollama_chat(const Args& args, Services& services);

}  // namespace orv
