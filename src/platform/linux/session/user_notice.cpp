/*
 * Reports a problem to the user, either as a logged notification or as a blocking GTK message box.
 */
#include "platform/linux/session/user_notice.h"

#include <gtk/gtk.h>

#include <string>

#include "core/log.h"
#include "platform/linux/session/desktop_notify.h"

namespace orv::gtk {

void notify_user(std::string_view title, std::string_view body) {
  log::warn("notice", title, ": ", body);
  notify_desktop(std::string(title), std::string(body));
}

void show_message_box(std::string_view title, std::string_view text, std::string_view detail) {
  // Passing the text through "%s" keeps a percent sign in it, as in "50% full", from being read as
  // a format.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          std::string(text).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", std::string(detail).c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  // gtk_dialog_run returns without destroying the box.
  gtk_widget_destroy(box);
}

}  // namespace orv::gtk
