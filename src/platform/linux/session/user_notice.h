// Telling the user something they should act on, once: a held shortcut, a
// missing desktop facility. The program's log gets it always, the desktop
// shows it as a notification where it has a notification server. UI thread.
#pragma once

#include <string_view>

namespace orv::gtk {

void notify_user(std::string_view title, std::string_view body);

// A message box with `text` (and the smaller `detail` below it) that waits
// until the user closes it: for a process that ends without a window of its
// own. Needs GTK initialised on a display. Main thread.
void show_message_box(std::string_view title, std::string_view text, std::string_view detail);

}  // namespace orv::gtk
