// Every command a page can call: name, kind, arguments in the order the
// handler reads them, handler, and who may call it (the grants are made from
// these rows, grants.cpp). A name that is not here is unknown.
#include "app/dispatch.h"
#include "app/shell_commands.h"
#include "browser/commands.h"
#include "harness/commands.h"
#include "harness_term/commands.h"
#include "ollama/commands.h"
#include "update/commands.h"
#include "vault/commands.h"

namespace orv {

// The rows are built on the first call and the same vector is returned from then on.
// build_registry copies them into the registry and throws when a name is there twice, so a new row
// needs a name that facility_table does not use either. The handler template picks the piece of
// managed state from the function's own parameters, so a row needs no change when its handler
// starts or stops taking one.
const std::vector<Command>& command_table() {
  using enum Kind;
  using enum ArgType;
  using enum Access;
  // The kind decides the thread: a Sync handler runs on the UI thread and holds it until it
  // returns, an Async one runs on a pool worker. brain_cancel is Sync, so it can run while
  // brain_complete is still busy on a worker. Arguments are checked in the order listed, and the
  // first bad one is reported: term_resize with rows 70000 and a missing cols names rows, as 70000
  // is above 65535. A third value of true marks an argument that may be absent or null. A row that
  // leaves out its last field gets Access::None.
  static const std::vector<Command> table = {
      {"healthcheck", Sync, {}, handler<healthcheck>, LocalPages | OperatorApp},
      {"app_navigate", Sync, {{"path", String}}, handler<app_navigate>, LocalPages},
      {"ui_open_pim", Sync, {}, handler<ui_open_pim>, OperatorApp},
      {"ui_open_brain", Sync, {}, handler<ui_open_brain>, OperatorApp},
      {"ui_open_browser", Sync, {}, handler<ui_open_browser>, OperatorApp},
      {"ui_open_terminal", Sync, {}, handler<ui_open_terminal>, OperatorApp},
      {"check_update", Async, {}, handler<check_update>, LocalPages},
      {"install_update", Async, {}, handler<install_update>, LocalPages},
      {"harness_status", Async, {}, handler<harness_status>, LocalPages | OperatorApp},
      {"save_mcp_token", Sync, {{"token", String}}, handler<save_mcp_token>, LocalPages | OperatorApp},
      {"send_turn",
       Async,
       {{"message", String}, {"sessionId", String, true}, {"model", String, true}},
       handler<send_turn>,
       LocalPages | OperatorApp},
      {"brain_complete",
       Async,
       {{"systemPrompt", String}, {"userPrompt", String}, {"model", String, true}, {"timeoutSecs", UInt, true}},
       handler<brain_complete>,
       LocalPages | OperatorApp},
      {"brain_cancel", Sync, {}, handler<brain_cancel>, OperatorApp},
      {"ollama_status", Async, {}, handler<ollama_status>, LocalPages},
      {"ollama_chat", Async, {{"model", String}, {"messages", Any}}, handler<ollama_chat>, LocalPages},
      {"vault_status", Async, {}, handler<vault_status>, LocalPages},
      {"vault_set_path", Sync, {{"path", String}}, handler<vault_set_path>, LocalPages},
      {"vault_list", Sync, {}, handler<vault_list>, LocalPages},
      {"vault_read", Sync, {{"rel", String}}, handler<vault_read>, LocalPages},
      {"vault_write", Sync, {{"rel", String}, {"content", String}}, handler<vault_write>, LocalPages},
      {"vault_create", Sync, {{"rel", String}}, handler<vault_create>, LocalPages},
      {"vault_chat",
       Async,
       {{"message", String}, {"sessionId", String, true}, {"model", String, true}},
       handler<vault_chat>,
       LocalPages},
      {"term_open", Sync, {{"rows", U16}, {"cols", U16}}, handler<term_open>, LocalPages},
      {"term_write", Sync, {{"data", String}}, handler<term_write>, LocalPages},
      {"term_resize", Sync, {{"rows", U16}, {"cols", U16}}, handler<term_resize>, LocalPages},
      {"term_close", Sync, {}, handler<term_close>, LocalPages},
      {"browse_open", Async, {{"url", String}}, handler<browse_open>, LocalPages},
      {"browse_close", Sync, {}, handler<browse_close>, LocalPages},
      {"browse_read", Async, {}, handler<browse_read>, LocalPages},
      {"browse_elements", Async, {}, handler<browse_elements>, LocalPages},
      {"browse_report", Sync, {{"payload", Any}}, handler<browse_report>, BrowsingView},
      {"browse_act",
       Async,
       {{"elRef", UInt}, {"kind", String}, {"value", String, true}},
       handler<browse_act>,
       LocalPages},
      {"browse_allow", Sync, {{"domain", String}, {"allow", Bool}}, handler<browse_allow>, LocalPages},
      {"browse_allowlist", Sync, {}, handler<browse_allowlist>, LocalPages},
      {"browse_current", Sync, {}, handler<browse_current>, LocalPages},
      {"browse_audit", Sync, {}, handler<browse_audit>, LocalPages},
  };
  return table;
}

}  // namespace orv
