/*
 * Logs a notice as a warning, then passes owned copies of both texts to the desktop notifier.
 */
#include "platform/linux/user_notice.h"

#include <string>

#include "core/log.h"
#include "platform/linux/desktop_notify.h"

namespace orv::gtk {

void notify_user(std::string_view title, std::string_view body) {
  log::warn("notice", title, ": ", body);
  notify_desktop(std::string(title), std::string(body));
}

}  // namespace orv::gtk
