// Raising `main` with the token a desktop hands out for it. A compositor
// (Wayland's xdg-activation, or an X11 window manager's focus-stealing
// prevention) lets a window take the focus only with the token of the user's
// action: the launcher's XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID for a
// second start, the portal's activation token for a shortcut. UI thread.
#pragma once

#include <string>

namespace orv::gtk {

class GtkWindowHost;

// The token this process was started with, "" when none: Wayland's
// XDG_ACTIVATION_TOKEN, else X11's DESKTOP_STARTUP_ID. Any thread.
std::string activation_token_from_environment();

// Gives `label`'s window the token (when there is one) for its next focus.
void use_activation_token(GtkWindowHost& windows, const std::string& label, const std::string& token);

// Bring-forward of `main`, raised with the token when one came.
void bring_forward_main_with_token(GtkWindowHost& windows, const std::string& token);

}  // namespace orv::gtk
