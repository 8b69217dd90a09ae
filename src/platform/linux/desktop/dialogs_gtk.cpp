/*
 * Shows a native folder chooser on the UI thread and hands its answer to a waiting worker through
 * a promise. The heap-allocated Pending links the two sides: the posted lambda fills in the
 * chooser, and the response handler answers, then frees both. The caller must not be the UI
 * thread, as it blocks until that handler has run.
 */
#include "platform/linux/desktop/dialogs_gtk.h"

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
  // Without an accepted path, `chosen` is still empty and the worker gets nullopt.
  pending->answer.set_value(std::move(chosen));
  g_object_unref(pending->chooser);
  delete pending;
}

}  // namespace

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
