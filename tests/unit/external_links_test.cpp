#include "app/external_links.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

struct Case {
  const char* address;
  LinkAction navigation;  // the view itself would load it
  LinkAction new_window;  // a page asks for a new window
  const char* handed_over = "";
};

constexpr auto Navigate = LinkAction::Navigate;
constexpr auto Browser = LinkAction::OpenInBrowser;
constexpr auto Desktop = LinkAction::HandToDesktop;
constexpr auto Refuse = LinkAction::Refuse;

TEST(ExternalLinks, DecidesEveryKindOfAddress) {
  const Case cases[] = {
      // The web: loaded in place, the user's browser for a new window, handed
      // over in serialised form.
      {"https://example.com/a?b=1#c", Navigate, Browser, "https://example.com/a?b=1#c"},
      {"HTTP://Example.COM", Navigate, Browser, "http://example.com/"},
      {"http://127.0.0.1:8080/x y", Navigate, Browser, "http://127.0.0.1:8080/x%20y"},
      // The desktop's kinds of link go to its handler either way.
      {"mailto:ops@example.com?subject=Hi%20there", Desktop, Desktop, "mailto:ops@example.com?subject=Hi%20there"},
      {"MAILTO:ops@example.com", Desktop, Desktop, "mailto:ops@example.com"},
      {"tel:+49301234567", Desktop, Desktop, "tel:+49301234567"},
      {"sms:+49301234567?body=hello", Desktop, Desktop, "sms:+49301234567?body=hello"},
      // What a page makes for its own frames, and the local pages' scheme,
      // stay with the engine's rules; never in a window of their own.
      {"about:blank", Navigate, Refuse},
      {"data:text/html,<b>x</b>", Navigate, Refuse},
      {"blob:http://127.0.0.1:1/0000", Navigate, Refuse},
      {"orvaneos://localhost/brain.html", Navigate, Refuse},
      // Nothing else is ever loaded or handed to a system opener.
      {"ipc://localhost/vault_read", Refuse, Refuse},
      {"javascript:alert(1)", Refuse, Refuse},
      {"file:///etc/passwd", Refuse, Refuse},
      {"smb://server/share", Refuse, Refuse},
      {"ftp://example.com/f", Refuse, Refuse},
      {"steam://run/1", Refuse, Refuse},
      {"x-scheme-handler:foo", Refuse, Refuse},
      {"example.com:80", Refuse, Refuse},  // the host parses as a scheme
      // Not an address at all.
      {"", Refuse, Refuse},
      {"not a url", Refuse, Refuse},
      {"http://", Refuse, Refuse},
      {"http://exa mple.com/", Refuse, Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const LinkDecision navigation = decide_link(c.address, LinkRequest::Navigation);
    const LinkDecision new_window = decide_link(c.address, LinkRequest::NewWindow);
    EXPECT_EQ(link_action_name(navigation.action), link_action_name(c.navigation));
    EXPECT_EQ(link_action_name(new_window.action), link_action_name(c.new_window));
    const bool hands_over = c.new_window == Browser || c.new_window == Desktop;
    EXPECT_EQ(new_window.address, hands_over ? c.handed_over : "");
    if (c.navigation == Desktop) {
      EXPECT_EQ(navigation.address, c.handed_over);
    }
  }
}

}  // namespace
}  // namespace orv
