// The browsing view's state, shared by page reading, acting and the audit log.
// Each member has its own lock. Lock order where two are held at once:
// act_allowlist, then audit_log.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/guarded.h"
#include "core/json.h"

namespace orv {

struct AuditEntry {
  uint64_t ts_ms = 0;
  std::string action;
  std::string url;
};

struct PendingReport {
  std::string nonce;
  std::promise<Json> sender;
};

struct BrowseState {
  // Shared with the view's navigation policy, which records navigations
  // without going through a command.
  std::shared_ptr<Guarded<std::string>> current_url = std::make_shared<Guarded<std::string>>();
  std::shared_ptr<Guarded<std::deque<AuditEntry>>> audit_log = std::make_shared<Guarded<std::deque<AuditEntry>>>();
  Guarded<std::optional<PendingReport>> pending_report;
  Guarded<std::set<std::string>> act_allowlist;
};

}  // namespace orv
