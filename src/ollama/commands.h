// Commands of the local model client.
#pragma once

#include "lib/command.h"

namespace orv {

CommandResult ollama_status(const Args& args, const Call& call, Services& services);
CommandResult ollama_chat(const Args& args, const Call& call, Services& services);

}  // namespace orv
