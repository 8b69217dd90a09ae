// Telling the user something they should act on, once: a held shortcut, a
// missing desktop facility. The program's log gets it always, the desktop
// shows it as a notification where it has a notification server. UI thread.
#pragma once

#include <string_view>

namespace orv::gtk {

void notify_user(std::string_view title, std::string_view body);

}  // namespace orv::gtk
