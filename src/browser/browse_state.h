// The browsing view's state, shared by page reading, acting and the activity
// log. Each member has its own lock, held only to read or change it. Lock
// order where two are held at once: act_allowlist, then audit_log.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/json.h"

namespace orv {

struct AuditEntry {
  uint64_t ts_ms = 0;
  std::string action;
  std::string url;
};

using AuditLog = std::deque<AuditEntry>;

// The single page request waiting for its report.
struct PendingReport {
  std::string nonce;
  std::promise<Json> sender;
};

struct BrowseState {
  // Shared with the view's navigation policy, which records navigations
  // without going through a command.
  std::shared_ptr<Guarded<std::string>> current_url = std::make_shared<Guarded<std::string>>();
  std::shared_ptr<Guarded<AuditLog>> audit_log = std::make_shared<Guarded<AuditLog>>();
  // Origin of the document the view's main frame last committed, as the
  // engine reported it; "" before the first. Shared with the view, which
  // records every commit. Only this origin's reports are taken.
  std::shared_ptr<Guarded<std::string>> view_origin = std::make_shared<Guarded<std::string>>();
  Guarded<std::optional<PendingReport>> pending_report;
  Guarded<std::set<std::string>> act_allowlist;  // ordered by bytes

  // How long a page request waits for its report; tests shorten it.
  std::chrono::milliseconds page_request_limit = std::chrono::seconds(10);
};

inline constexpr size_t kAuditLogCap = 500;

// Milliseconds since the Unix epoch by the wall clock, 0 before it.
uint64_t wall_clock_ms();

// Appends one entry stamped now, dropping the oldest beyond kAuditLogCap.
// Any thread; takes only the log's lock.
void append_audit(Guarded<AuditLog>& log, std::string_view action, std::string_view url);

// {"ts_ms", "action", "url"} in that order.
Json audit_entry_json(const AuditEntry& entry);

// What a frame of the view may show, by the scheme of its address.
enum class FrameDocument {
  Web,       // http, https: any frame; the main frame's are what the policy records
  Embedded,  // about:, data:, blob:: a site's inline frames, never the main document
  Refused,   // anything else, the program's own schemes included: no frame at all
};
FrameDocument frame_document(std::string_view address);

// The view's navigation policy: http and https targets move current_url and
// log "navigate"; anything else logs "blocked" and is denied. Runs on the UI
// thread for each main-document navigation; `target` is the engine's address.
bool navigation_allowed(Guarded<std::string>& current_url, Guarded<AuditLog>& audit_log, const std::string& target);

// The policy bound to shared references of the two members, for the view to
// keep as long as it lives.
std::function<bool(const std::string&)> make_navigation_policy(const BrowseState& state);

// Records the address of each document the view's main frame commits (UI
// thread): its origin becomes view_origin. Bound to a shared reference.
std::function<void(const std::string&)> make_commit_recorder(const BrowseState& state);

// Records that the view's web process ended while it showed `address` (UI
// thread): the page is gone, so neither acting nor a report may reach it
// until a page is loaded again. Clears current_url and view_origin and logs
// "crashed". Bound to shared references.
std::function<void(const std::string&)> make_crash_recorder(const BrowseState& state);

}  // namespace orv
