// What the operator app's and the local pages' windows do with an address a
// page wants to go to. Web pages stay in the engine, or go to the user's own
// browser when a page asks for a new window; the desktop's kinds of link
// (mail, phone, text message) go to the desktop's handler while the page stays;
// everything else goes nowhere. Handing any other address to a system opener
// would let a page start programs. (The browsing view has rules of its own.)
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orv {

enum class LinkRequest {
  Navigation,  // the view, or one of its frames, would load the address
  NewWindow,   // a link with a target, window.open()
};

enum class LinkAction {
  Navigate,       // the engine loads it where it was asked for
  OpenInBrowser,  // the user's default browser opens it; no view is made
  HandToDesktop,  // the desktop's handler for its scheme gets it; the page stays
  Refuse,         // nothing loads and nothing is handed over
};

struct LinkDecision {
  LinkAction action;
  // For OpenInBrowser and HandToDesktop: the address to hand over, in its
  // serialised form (what was checked is what is handed over).
  std::string address;
};

LinkDecision decide_link(std::string_view address, LinkRequest request);

// An address as the log shows it: valid UTF-8, at most 300 code points and
// "…" when cut (a page may hand over megabytes of data:).
std::string link_for_log(std::string_view address);

// "navigate", "open in browser", "hand to desktop", "refuse": for the log.
std::string_view link_action_name(LinkAction action);

}  // namespace orv
