/*
 * Connects two commands to the Ollama client, working out the base URL anew on each call.
 */
#include "ollama/commands.h"

#include "lib/services.h"
#include "ollama/client.h"

namespace orv {

CommandResult ollama_status(const Args&, const Call&, Services&) { return ollama::status(ollama::base_url()); }

CommandResult ollama_chat(const Args& args, const Call&, Services&) {
  return ollama::chat(ollama::base_url(), args.string("model"), args.any("messages"));
}

}  // namespace orv
