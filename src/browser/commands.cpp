/*
 * Implements the commands that open, read and act on the browsing view. Window work is passed to
 * the UI thread, while reading, listing and acting send the page a request and wait for its
 * report, which comes back through browse_report as a separate call. Acting first needs the page's
 * domain on the allowlist that browse_allow edits. The address, allowlist and activity log live in
 * the shared BrowseState, each behind its own lock.
 */
#include "browser/commands.h"

#include <string>
#include <vector>

#include "browser/browse_state.h"
#include "browser/page_request.h"
#include "browser/page_script.h"
#include "core/text.h"
#include "lib/services.h"
#include "lib/url.h"

namespace orv {
namespace {

constexpr std::string_view kOpenFirst = "Open a page first.";
constexpr size_t kPageTextLimit = 20000;

// Worker threads and the UI thread alike; the window host is asked on the UI thread.
bool view_exists(Services& services) {
  if (!services.windows) return false;
  return run_on_ui(services.ui, [&] { return services.windows->exists(kBrowserViewLabel); });
}

std::string string_member(const Json& payload, const char* key) {
  // Payloads are written by the page, so their shape is not given: a payload that is no object, a
  // missing key and a value of another type all yield an empty string.
  if (!payload.is_object()) return "";
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : "";
}

bool page_domain_allowed(BrowseState& state, const std::string& domain) {
  if (domain.empty()) return false;
  // The domain must equal an entry exactly, since the set knows no wildcards or suffixes. An empty
  // domain is turned down above, whatever the set holds.
  return state.act_allowlist.with([&](const std::set<std::string>& allowed) { return allowed.count(domain) > 0; });
}

}  // namespace

CommandResult browse_open(const Args& args, const Call&, Services& services, BrowseState& browse) {
  BrowseState& state = browse;
  auto url = parse_url(text::trim(args.string("url")));
  if (!url) return Error{"That doesn't look like a URL."};
  if (url->scheme != "http" && url->scheme != "https") return Error{"Only http/https addresses are allowed."};
  // From here on the parsed address in its serialised form is used, so the log, current_url and
  // the view all get the same text rather than what was typed.
  const std::string address = url->href();
  // "open" records the request itself; the view's policy writes its own "navigate" or "blocked"
  // entry for a navigation it is asked about.
  append_audit(*state.audit_log, "open", address);
  state.current_url->with([&](std::string& current) { current = address; });

  if (!services.windows) return Error{"The browsing view cannot be shown here."};
  WindowHost& windows = *services.windows;
  auto policy = make_navigation_policy(state);
  const std::string script(page_script());
  const Status shown = run_on_ui(services.ui, [&]() -> Status {
    // An existing view is reused and keeps the policy, script and recorders it was created with;
    // the ones prepared above serve only a new view. If navigating fails, it is neither shown nor
    // focused.
    if (windows.exists(kBrowserViewLabel)) {
      if (Status moved = windows.navigate(kBrowserViewLabel, address); !moved) return moved;
      windows.show(kBrowserViewLabel);
      windows.focus(kBrowserViewLabel);
      return ok_status();
    }
    return windows.create_browser_view(
        BrowserViewSetup{address, script, std::move(policy), make_commit_recorder(state), make_crash_recorder(state)});
  });
  if (!shown) return Error{shown.error()};
  return nullptr;
}

CommandResult browse_close(const Args&, const Call&, Services& services) {
  if (!services.windows) return nullptr;
  run_on_ui(services.ui, [&] {
    // The check is made on the UI thread together with the close request. Closing a view that is
    // not there counts as success.
    if (services.windows->exists(kBrowserViewLabel)) services.windows->request_close(kBrowserViewLabel);
  });
  return nullptr;
}

CommandResult browse_read(const Args&, const Call&, Services& services, BrowseState& browse) {
  BrowseState& state = browse;
  if (!view_exists(services)) return Error{std::string(kOpenFirst)};
  // The limit is the state's own, ten seconds unless changed. A failed request returns its error
  // below, and nothing is logged as read.
  auto payload = page_request(state, services.ui, *services.windows, "__pimReport", "", state.page_request_limit);
  if (!payload) return Error{payload.error()};
  const std::string url = string_member(*payload, "url");
  Json page = Json::object();
  page["url"] = url;
  page["title"] = string_member(*payload, "title");
  // The limit counts code points, not bytes, so the cut cannot split a character: 20000 two-byte
  // characters keep all their 40000 bytes.
  page["text"] = std::string(text::first_code_points(string_member(*payload, "text"), kPageTextLimit));
  append_audit(*state.audit_log, "read", url);
  return page;
}

CommandResult browse_elements(const Args&, const Call&, Services& services, BrowseState& browse) {
  BrowseState& state = browse;
  if (!view_exists(services)) return Error{std::string(kOpenFirst)};
  auto payload = page_request(state, services.ui, *services.windows, "__pimElements", "", state.page_request_limit);
  if (!payload) return Error{payload.error()};
  // The page's value is handed on unchanged, whatever its type; only a report without that member
  // becomes an empty array.
  if (payload->is_object() && payload->contains("elements")) return (*payload)["elements"];
  return Json::array();
}

CommandResult browse_report(const Args& args, const Call& call, Services&, BrowseState& browse) {
  // The origin comes from the call, not from the payload, so a page cannot name another one in its
  // report. The caller gets null either way and does not learn whether the report was taken.
  deliver_report(browse, call.origin, args.any("payload"));
  return nullptr;
}

CommandResult browse_act(const Args& args, const Call&, Services& services, BrowseState& browse) {
  BrowseState& state = browse;
  const std::string& kind = args.string("kind");
  // An unknown kind is turned away before the consent gate, so it leaves no log entry.
  if (kind != "fill" && kind != "click" && kind != "submit") return Error{"Unknown action."};
  const uint64_t ref = args.uint("elRef");
  const std::optional<std::string> value = args.opt_string("value");

  // The consent gate: the domain of the page the view last went to.
  const std::string address = state.current_url->copy();
  // This one copy of the address serves the gate and both log entries, so they name the same page
  // even if the view moves on meanwhile.
  const std::string domain = page_domain(address);
  if (!page_domain_allowed(state, domain)) {
    append_audit(*state.audit_log, "act-blocked", address);
    return Error{"Acting isn't enabled on " + (domain.empty() ? std::string("this page") : domain) +
                 " \xE2\x80\x94 turn on 'Allow acting on this site' first."};
  }
  if (!view_exists(services)) return Error{std::string(kOpenFirst)};

  // Builds the further script arguments, each with its leading comma. Ref 7, kind fill and value
  // hi give , 7, "fill", "hi" while a click without a value ends in null. Quoting as JSON keeps
  // quotes and backslashes in the value inside its literal.
  const std::string extra = ", " + std::to_string(ref) + ", " + text::json_quote(kind) + ", " +
                            (value ? text::json_quote(*value) : std::string("null"));
  auto payload = page_request(state, services.ui, *services.windows, "__pimAct", extra, state.page_request_limit);
  if (!payload) return Error{payload.error()};
  // Written once a report has come, whether or not it says the action worked, for example
  // "act:fill#7".
  append_audit(*state.audit_log, "act:" + kind + "#" + std::to_string(ref), address);
  if (payload->is_object()) {
    const auto ok = payload->find("ok");
    // Only a boolean true counts as success; 1 or the string "true" falls through to the error
    // below.
    if (ok != payload->end() && ok->is_boolean() && ok->get<bool>()) return Json(true);
  }
  const bool has_error = payload->is_object() && payload->contains("error") && (*payload)["error"].is_string();
  return Error{has_error ? string_member(*payload, "error") : "Action failed."};
}

CommandResult browse_allow(const Args& args, const Call&, Services&, BrowseState& browse) {
  BrowseState& state = browse;
  const std::string& passed = args.string("domain");
  const std::string domain(text::trim(passed));
  // A blank domain changes nothing and is not logged. The answer is false even when allow was
  // true.
  if (domain.empty()) return Json(false);
  const bool allow = args.boolean("allow");
  // The log is written under the allowlist's lock (order: allowlist, log).
  state.act_allowlist.with([&](std::set<std::string>& allowed) {
    // Allowing a domain twice or revoking an absent one leaves the set as it was, yet is still
    // logged.
    if (allow) {
      allowed.insert(domain);
    } else {
      allowed.erase(domain);
    }
    // The log keeps the text as passed, while the set holds it trimmed: " a.example " is logged
    // with its spaces but stored as "a.example".
    append_audit(*state.audit_log, allow ? "allow-acting" : "revoke-acting", passed);
  });
  return Json(allow);
}

CommandResult browse_allowlist(const Args&, const Call&, Services&, BrowseState& browse) {
  // Working on a copy frees the lock before the JSON is built.
  const std::set<std::string> allowed = browse.act_allowlist.copy();
  Json out = Json::array();
  for (const auto& domain : allowed) out.push_back(domain);  // std::set keeps ascending byte order
  return out;
}

CommandResult browse_current(const Args&, const Call&, Services&, BrowseState& browse) {
  BrowseState& state = browse;
  const std::string address = state.current_url->copy();
  const std::string domain = page_domain(address);
  Json out = Json::object();
  out["url"] = address;
  out["domain"] = domain;
  // This is the same check browse_act makes, so the flag shows what its gate would answer for this
  // address at this moment.
  out["act_allowed"] = page_domain_allowed(state, domain);
  return out;
}

CommandResult browse_audit(const Args&, const Call&, Services&, BrowseState& browse) {
  const AuditLog entries = browse.audit_log->copy();
  Json out = Json::array();
  // Entries come out oldest first, the order in which they were appended.
  for (const auto& entry : entries) out.push_back(audit_entry_json(entry));
  return out;
}

}  // namespace orv
