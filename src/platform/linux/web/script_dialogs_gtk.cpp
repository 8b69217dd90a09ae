#include "platform/linux/web/script_dialogs_gtk.h"

#include <gtk/gtk.h>

#include "app/facilities.h"

namespace orv::gtk {
namespace {

// A page waiting for its message box: answered exactly once, by the response
// or, failing that, when the box is destroyed.
struct PendingScriptDialog {
  WebKitScriptDialog* dialog;
  bool answered = false;
};

void answer(PendingScriptDialog& pending, bool confirmed) {
  if (pending.answered) return;
  pending.answered = true;
  if (webkit_script_dialog_get_dialog_type(pending.dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(pending.dialog, confirmed);
  }
  webkit_script_dialog_close(pending.dialog);
}

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  answer(*static_cast<PendingScriptDialog*>(data), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(box));
}

void on_script_dialog_destroy(GtkWidget*, gpointer data) {
  auto* pending = static_cast<PendingScriptDialog*>(data);
  answer(*pending, false);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
}

}  // namespace

void ScriptDialogs::view_created(const WindowRow& row, WebKitWebView* view) {
  connections_[std::string(row.label)].connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
}

void ScriptDialogs::view_closing(const WindowRow& row, WebKitWebView*) {
  if (const auto it = connections_.find(row.label); it != connections_.end()) connections_.erase(it);
}

gboolean ScriptDialogs::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) {
  auto* dialogs = static_cast<ScriptDialogs*>(self);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // The engine's own boxes wait in a loop of their own: prompt() answers null
  // and leaving a page is never held up by a question.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return TRUE;
  // Only documents granted message boxes get them; for others alert() shows
  // nothing and confirm() answers false.
  if (!dialogs->grants_.allowed(facility::kMessageBox, Caller{window_label(view), document_origin(view)})) {
    return TRUE;
  }
  show_script_dialog(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), dialog);
  return TRUE;
}

void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
  const bool confirm = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      parent, GTK_DIALOG_DESTROY_WITH_PARENT, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "OrvaneOS");
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  auto* pending = new PendingScriptDialog{webkit_script_dialog_ref(dialog)};
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), pending);
  g_signal_connect(box, "destroy", G_CALLBACK(on_script_dialog_destroy), pending);
  gtk_window_present(GTK_WINDOW(box));
}

}  // namespace orv::gtk
