// Desktop notifications: a short message the desktop shows outside the
// program's windows, optionally with one action button. Through the
// notification server on the session bus (org.freedesktop.Notifications), or
// the desktop portal's notifications inside a sandbox. A desktop without
// either shows nothing; that is logged, never an error to the caller.
// UI thread only; the action's callback runs on the UI thread too.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orv::gtk {

struct NotificationAction {
  std::string label;              // the button's text, e.g. "Open"
  std::function<void()> invoked;  // when the user picks it (or clicks the notification)
};

void notify_desktop(const std::string& title, const std::string& body,
                    std::optional<NotificationAction> action = std::nullopt);

}  // namespace orv::gtk
