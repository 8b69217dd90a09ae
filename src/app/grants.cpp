/*
 * Builds the program's three capability sets and answers whether a given caller may use a given
 * command or facility. Permissions are gathered from the access flags in the command and facility
 * tables, so a row's flags decide which sets name it. A call passes when one set holds its name,
 * its window label and its origin together; matches spread over different sets do not add up. The
 * sets are filled in the constructor, and a check only reads them.
 */
#include "app/grants.h"

#include <algorithm>

#include "app/dispatch.h"
#include "lib/window_table.h"

namespace orv {
namespace {

// The names of every command and facility whose row lets `who` call it.
std::vector<std::string> permissions_of(Access who) {
  std::vector<std::string> names;
  for (const auto* table : {&command_table(), &facility_table()}) {
    for (const Command& c : *table) {
      // A row open to several kinds of caller is listed in the set of each of them.
      if (has(c.access, who)) names.emplace_back(c.name);
    }
  }
  return names;
}

bool context_matches(const ContextPattern& pattern, const Caller& caller) {
  // The program's own origin is settled here and never reaches the remote patterns, so a Remote
  // context cannot admit a local page. In the other direction, a Local context admits no other
  // origin.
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
  if (host == "*" || host == "*/*") {
    return origin.size() > scheme.size() && origin.substr(0, scheme.size()) == scheme &&
           origin.find('/', scheme.size()) == std::string_view::npos;
  }
  // Without a wildcard the whole string must agree, port included.
  return origin == pattern;
}

Grants::Grants(std::string operator_origin) {
  // Local pages run in the operator app's window and in their own.
  std::vector<std::string> local_windows;
  for (const WindowRow& row : kWindowTable) {
    if (row.kind != WindowKind::BrowsingView) local_windows.emplace_back(row.label);
  }
  sets_.push_back({"default", {{ContextKind::Local, ""}}, local_windows, permissions_of(Access::LocalPages)});
  sets_.push_back({"remote-main",
                   {{ContextKind::Remote, std::move(operator_origin)}},
                   {std::string(the_row(WindowKind::OperatorApp).label)},
                   permissions_of(Access::OperatorApp)});
  sets_.push_back({"browser-view",
                   {{ContextKind::Local, ""},
                    {ContextKind::Remote, "http://*"},
                    {ContextKind::Remote, "http://*/*"},
                    {ContextKind::Remote, "https://*"},
                    {ContextKind::Remote, "https://*/*"}},
                   {std::string(the_row(WindowKind::BrowsingView).label)},
                   permissions_of(Access::BrowsingView)});
}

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
