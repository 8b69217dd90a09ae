/*
 * Decides where the browsing view may go and keeps its address, origin and activity log in step
 * with it. The policy runs before a load and sets the address, the commit recorder then sets the
 * origin, and the crash recorder clears both. All three reach the state through shared pointers,
 * so commands on other threads see the same values.
 */
#include "browser/browse_state.h"

#include "lib/url.h"

namespace orv {

uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void append_audit(Guarded<AuditLog>& log, std::string_view action, std::string_view url) {
  log.with([&](AuditLog& entries) {
    // Adding and trimming happen under one lock, so no reader sees more than the cap: the 501st
    // entry pushes out the first.
    entries.push_back(AuditEntry{wall_clock_ms(), std::string(action), std::string(url)});
    while (entries.size() > kAuditLogCap) entries.pop_front();
  });
}

Json audit_entry_json(const AuditEntry& entry) {
  Json j = Json::object();
  j["ts_ms"] = entry.ts_ms;
  j["action"] = entry.action;
  j["url"] = entry.url;
  return j;
}

FrameDocument frame_document(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return FrameDocument::Refused;
  if (url->scheme == "http" || url->scheme == "https") return FrameDocument::Web;
  if (url->scheme == "about" || url->scheme == "data" || url->scheme == "blob") return FrameDocument::Embedded;
  return FrameDocument::Refused;
}

bool navigation_allowed(Guarded<std::string>& current_url, Guarded<AuditLog>& audit_log, const std::string& target) {
  auto url = parse_url(target);
  // The engine hands over absolute addresses; one we cannot read is refused
  // and logged as it came.
  const std::string address = url ? url->href() : target;
  if (url && (url->scheme == "http" || url->scheme == "https")) {
    // The address moves as soon as the target is permitted, while view_origin waits for the
    // commit; between the two they can belong to different pages.
    current_url.with([&](std::string& current) { current = address; });
    append_audit(audit_log, "navigate", address);
    return true;
  }
  append_audit(audit_log, "blocked", address);
  return false;
}

std::function<bool(const std::string&)> make_navigation_policy(const BrowseState& state) {
  // The captured shared pointers are copies, so the policy keeps both members alive by itself and
  // needs no reference to the BrowseState.
  return [current_url = state.current_url, audit_log = state.audit_log](const std::string& target) {
    return navigation_allowed(*current_url, *audit_log, target);
  };
}

std::function<void(const std::string&)> make_commit_recorder(const BrowseState& state) {
  return [view_origin = state.view_origin](const std::string& address) {
    auto url = parse_url(address);
    // An unreadable address is recorded as "null" and replaces the previous page's origin, which
    // would otherwise stay in force.
    const std::string origin = url ? url->origin() : "null";
    view_origin->with([&](std::string& current) { current = origin; });
  };
}

std::function<void(const std::string&)> make_crash_recorder(const BrowseState& state) {
  return [current_url = state.current_url, view_origin = state.view_origin,
          audit_log = state.audit_log](const std::string& address) {
    // The locks are taken one after another, never nested, so the lock order does not come into
    // play.
    current_url->with([](std::string& current) { current.clear(); });
    view_origin->with([](std::string& current) { current.clear(); });
    append_audit(*audit_log, "crashed", address);
  };
}

}  // namespace orv
