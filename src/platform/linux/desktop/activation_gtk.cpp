/*
 * Carries a desktop activation token from the environment to a window, as its startup id, and
 * brings the main window forward with it.
 */
#include "platform/linux/desktop/activation_gtk.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "core/log.h"
#include "lib/window_table.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {

std::string activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    // A variable that is set but empty counts as unset, so the next name is tried.
    if (const char* token = std::getenv(name); token && *token) return token;
  }
  return "";
}

void use_activation_token(GtkWindowHost& windows, const std::string& label, const std::string& token) {
  GtkWindow* window = windows.gtk_window(label);
  if (!window || token.empty()) return;
  gtk_window_set_startup_id(window, token.c_str());
}

void bring_forward_main_with_token(GtkWindowHost& windows, const std::string& token) {
  if (!token.empty()) log::info("window", "raising main with the activation token handed over");
  // Applied before the raise so that the raise can use it; with an empty token this does nothing
  // and main is still brought forward.
  use_activation_token(windows, std::string(kMainLabel), token);
  bring_forward_main(windows);
}

}  // namespace orv::gtk
