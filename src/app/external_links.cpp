#include "app/external_links.h"

#include "core/text.h"
#include "lib/url.h"

namespace orv {
namespace {

bool is_web(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool is_desktop_link(std::string_view scheme) { return scheme == "mailto" || scheme == "tel" || scheme == "sms"; }

// Documents a page makes for its own frames, and the local pages' own scheme:
// the engine applies its own rules to them (only a local page may load a
// local page).
bool is_in_page(std::string_view scheme) {
  return scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "orvaneos";
}

}  // namespace

LinkDecision decide_link(std::string_view address, LinkRequest request) {
  const auto url = parse_url(address);
  if (!url) return {LinkAction::Refuse, {}};
  const std::string& scheme = url->scheme;
  if (is_desktop_link(scheme)) return {LinkAction::HandToDesktop, url->href()};
  if (request == LinkRequest::NewWindow) {
    // A new window's document could only be shown in a view of its own, which
    // the program never makes: the web goes to the browser, the rest nowhere.
    if (is_web(scheme) && url->host && !url->host->empty()) return {LinkAction::OpenInBrowser, url->href()};
    return {LinkAction::Refuse, {}};
  }
  if (is_web(scheme) || is_in_page(scheme)) return {LinkAction::Navigate, {}};
  return {LinkAction::Refuse, {}};
}

std::string link_for_log(std::string_view address) {
  constexpr size_t kShown = 300;
  const std::string valid = text::utf8_lossy(address);
  const std::string_view shown = text::first_code_points(valid, kShown);
  return shown.size() == valid.size() ? valid : std::string(shown) + "…";
}

std::string_view link_action_name(LinkAction action) {
  switch (action) {
    case LinkAction::Navigate:
      return "navigate";
    case LinkAction::OpenInBrowser:
      return "open in browser";
    case LinkAction::HandToDesktop:
      return "hand to desktop";
    case LinkAction::Refuse:
      break;
  }
  return "refuse";
}

}  // namespace orv
