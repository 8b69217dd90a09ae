// Every command a page can call: name, kind, arguments in the order the
// handler reads them, handler and the managed state it uses. A name that is
// not here is unknown. Who may call what is in grants.cpp.
#include "browser/commands.h"
#include "harness/commands.h"
#include "harness_term/commands.h"
#include "lib/dispatch.h"
#include "lib/shell_commands.h"
#include "ollama/commands.h"
#include "update/commands.h"
#include "vault/commands.h"

namespace orv {

// The list is built on the first call and then shared. build_registry() copies these rows,
// followed by those of facility_table(), into one registry, and a name used twice in the two
// tables makes it throw std::logic_error. Handlers fetch arguments by key text, so a key changed
// here must change in its handler as well, or Args::at throws when the page calls.
const std::vector<Command>& command_table() {
  using enum Kind;
  using enum ArgType;
  // Kind decides where the handler runs: Sync runs inside dispatch() and holds up that thread
  // until it returns, so work that waits belongs under Async, which goes to the task pool. A third
  // value of true in an argument marks it optional: send_turn needs message, but a page may leave
  // out sessionId and model, and the handler must then test for them.
  static const std::vector<Command> table = {
      {"healthcheck", Sync, {}, healthcheck},
      {"app_navigate", Sync, {{"path", String}}, app_navigate},
      {"ui_open_pim", Sync, {}, ui_open_pim},
      {"ui_open_brain", Sync, {}, ui_open_brain},
      {"ui_open_browser", Sync, {}, ui_open_browser},
      {"ui_open_terminal", Sync, {}, ui_open_terminal},
      {"check_update", Async, {}, check_update},
      {"install_update", Async, {}, install_update},
      {"harness_status", Async, {}, harness_status},
      {"save_mcp_token", Sync, {{"token", String}}, save_mcp_token},
      {"send_turn", Async, {{"message", String}, {"sessionId", String, true}, {"model", String, true}}, send_turn},
      {"brain_complete", Async,
       {{"systemPrompt", String}, {"userPrompt", String}, {"model", String, true}, {"timeoutSecs", UInt, true}},
       brain_complete, Uses::BrainCancel},
      {"brain_cancel", Sync, {}, brain_cancel, Uses::BrainCancel},
      {"ollama_status", Async, {}, ollama_status},
      {"ollama_chat", Async, {{"model", String}, {"messages", Any}}, ollama_chat},
      {"vault_status", Async, {}, vault_status},
      {"vault_set_path", Sync, {{"path", String}}, vault_set_path},
      {"vault_list", Sync, {}, vault_list},
      {"vault_read", Sync, {{"rel", String}}, vault_read},
      {"vault_write", Sync, {{"rel", String}, {"content", String}}, vault_write},
      {"vault_create", Sync, {{"rel", String}}, vault_create},
      {"vault_chat", Async, {{"message", String}, {"sessionId", String, true}, {"model", String, true}}, vault_chat},
      {"term_open", Sync, {{"rows", U16}, {"cols", U16}}, term_open, Uses::TermState},
      {"term_write", Sync, {{"data", String}}, term_write, Uses::TermState},
      {"term_resize", Sync, {{"rows", U16}, {"cols", U16}}, term_resize, Uses::TermState},
      {"term_close", Sync, {}, term_close, Uses::TermState},
      {"browse_open", Async, {{"url", String}}, browse_open, Uses::BrowseState},
      {"browse_close", Sync, {}, browse_close},
      {"browse_read", Async, {}, browse_read, Uses::BrowseState},
      {"browse_elements", Async, {}, browse_elements, Uses::BrowseState},
      {"browse_report", Sync, {{"payload", Any}}, browse_report, Uses::BrowseState},
      {"browse_act", Async, {{"elRef", UInt}, {"kind", String}, {"value", String, true}}, browse_act,
       Uses::BrowseState},
      {"browse_allow", Sync, {{"domain", String}, {"allow", Bool}}, browse_allow, Uses::BrowseState},
      {"browse_allowlist", Sync, {}, browse_allowlist, Uses::BrowseState},
      {"browse_current", Sync, {}, browse_current, Uses::BrowseState},
      {"browse_audit", Sync, {}, browse_audit, Uses::BrowseState},
  };
  // Callers may keep the reference, since the static table lives until the program ends.
  return table;
}

}  // namespace orv
