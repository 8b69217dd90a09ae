/*
 * Shows the folder picker and the message boxes of web pages, neither of which blocks the UI
 * thread. pick_folder() posts the chooser there and waits on a future that on_response() fulfils,
 * so it must be called from another thread: on the UI thread it would wait for work it keeps from
 * running. A script dialog is answered by its response, or by its destruction, which also frees
 * the record both handlers share.
 */
#include "platform/linux/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace orv::gtk {
namespace {

struct Pending {
  GtkFileChooserNative* chooser = nullptr;
  std::promise<std::optional<std::string>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  // Empty on cancel, and also when the choice has no local path. The future's shared state
  // outlives the promise, so `pending` can be deleted right after.
  pending->answer.set_value(std::move(chosen));
  g_object_unref(pending->chooser);
  delete pending;
}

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
  // Destroying the box runs on_script_dialog_destroy(), which deletes the record, so `data` must
  // not be used after this.
  gtk_widget_destroy(GTK_WIDGET(box));
}

void on_script_dialog_destroy(GtkWidget*, gpointer data) {
  auto* pending = static_cast<PendingScriptDialog*>(data);
  answer(*pending, false);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
}

}  // namespace

void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
  const bool confirm = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      parent, GTK_DIALOG_DESTROY_WITH_PARENT, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "OrvaneOS");
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // Holds its own reference to the page's dialog until the box is destroyed, so the page can still
  // be answered after this function returns.
  auto* pending = new PendingScriptDialog{webkit_script_dialog_ref(dialog)};
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), pending);
  g_signal_connect(box, "destroy", G_CALLBACK(on_script_dialog_destroy), pending);
  gtk_window_present(GTK_WINDOW(box));
}

// The dialog runs on the UI thread without blocking it; the worker waits.
std::optional<std::string> GtkDialogs::pick_folder(std::string_view title) {
  auto* pending = new Pending;
  auto future = pending->answer.get_future();
  ui_.post([pending, title = std::string(title)] {
    pending->chooser = gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                   "_Select", "_Cancel");
    g_signal_connect(pending->chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->chooser));
  });
  return future.get();
}

}  // namespace orv::gtk
