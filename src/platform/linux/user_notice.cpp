#include "platform/linux/user_notice.h"

#include "core/log.h"

namespace orv::gtk {

void notify_user(std::string_view title, std::string_view body) { log::warn("notice", title, ": ", body); }

}  // namespace orv::gtk
