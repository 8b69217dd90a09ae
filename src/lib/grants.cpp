/*
 * Decides whether a command or shell facility may be called from a given window and page origin.
 * The constructor builds a fixed list of capability sets, each joining contexts, window labels and
 * permission names, and allowed() looks for one set that fits the call on all three counts.
 * Origins are compared by origin_matches(), against a wildcard host or an exact string. Whatever
 * no set grants is refused.
 */
#include "lib/grants.h"

#include <algorithm>

#include "lib/facilities.h"

namespace orv {
namespace {

std::vector<std::string> local_page_permissions() {
  return {
      // commands
      "healthcheck", "app_navigate", "check_update", "install_update", "harness_status", "save_mcp_token",
      "send_turn", "brain_complete", "ollama_status", "ollama_chat", "vault_status", "vault_set_path", "vault_list",
      "vault_read", "vault_write", "vault_create", "vault_chat", "term_open", "term_write", "term_resize",
      "term_close", "browse_open", "browse_close", "browse_read", "browse_elements", "browse_act", "browse_allow",
      "browse_allowlist", "browse_current", "browse_audit",
      // shell facilities
      std::string(facility::kListen), std::string(facility::kUnlisten), std::string(facility::kEmit),
      std::string(facility::kEmitTo), std::string(facility::kAppName), std::string(facility::kAppVersion),
      std::string(facility::kAppIdentifier), std::string(facility::kWindowQuery), std::string(facility::kWindowControl),
      std::string(facility::kOpenDialog), std::string(facility::kMessageBox),
  };
}

// The vault_, term_ and browse_ commands are absent here, so adding one would open it to a remote
// page.
std::vector<std::string> operator_app_permissions() {
  return {
      "healthcheck", "ui_open_pim", "ui_open_brain", "ui_open_browser", "ui_open_terminal", "harness_status",
      "save_mcp_token", "send_turn", "brain_complete", "brain_cancel",
      std::string(facility::kListen), std::string(facility::kUnlisten), std::string(facility::kEmit),
      std::string(facility::kEmitTo),
  };
}

// The local origin can satisfy only a Local context, so no Remote wildcard admits it. A Local
// context's pattern text is not read.
bool context_matches(const ContextPattern& pattern, const Caller& caller) {
  if (caller.origin == kLocalOrigin) return pattern.kind == ContextKind::Local;
  return pattern.kind == ContextKind::Remote && origin_matches(pattern.pattern, caller.origin);
}

}  // namespace

std::string refusal_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

bool origin_matches(std::string_view pattern, std::string_view origin) {
  // An opaque or absent origin (sandboxed frames, no-cors requests, images)
  // never matches anything.
  if (origin.empty() || origin == "null") return false;
  const auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = pattern.substr(0, sep + 3);
  const std::string_view host = pattern.substr(sep + 3);
  // Both wildcard spellings accept any host and port under exactly this scheme. An origin with
  // host a.example:8443 passes, a bare scheme fails the length test, and a path fails on its
  // slash.
  if (host == "*" || host == "*/*") {
    return origin.size() > scheme.size() && origin.substr(0, scheme.size()) == scheme &&
           origin.find('/', scheme.size()) == std::string_view::npos;
  }
  return origin == pattern;
}

Grants::Grants(std::string operator_origin) {
  const std::vector<std::string> local_windows = {"main", "pim-local", "brain", "browser", "terminal"};
  sets_.push_back({"default", {{ContextKind::Local, ""}}, local_windows, local_page_permissions()});
  sets_.push_back({"remote-main", {{ContextKind::Remote, std::move(operator_origin)}}, {"main"},
                   operator_app_permissions()});
  sets_.push_back({"browser-view",
                   {{ContextKind::Local, ""},
                    {ContextKind::Remote, "http://*"},
                    {ContextKind::Remote, "http://*/*"},
                    {ContextKind::Remote, "https://*"},
                    {ContextKind::Remote, "https://*/*"}},
                   {"browser-view"},
                   {"browse_report"}});
}

// One set must pass all three tests; matches are not combined across sets. The operator's page in
// main asking for vault_read fits the first set's name and window but not its Local context, and
// no other set has the name, so the answer is false.
bool Grants::allowed(std::string_view name, const Caller& caller) const {
  for (const CapabilitySet& set : sets_) {
    if (std::find(set.permissions.begin(), set.permissions.end(), name) == set.permissions.end()) continue;
    if (std::find(set.windows.begin(), set.windows.end(), caller.label) == set.windows.end()) continue;
    if (std::any_of(set.contexts.begin(), set.contexts.end(),
                    [&](const ContextPattern& p) { return context_matches(p, caller); })) {
      return true;
    }
  }
  return false;
}

}  // namespace orv
