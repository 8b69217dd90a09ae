#include "platform/linux/gtk/gtk_ui.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>

namespace orv::gtk {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// An idle source rather than g_main_context_invoke: the closure must run after
// the current event even when posted from the UI thread itself.
void GtkUi::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

void GtkAppControl::quit(int status) {
  status_ = status;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) {
          gtk_main_quit();
        } else {
          _exit(0);  // no loop to end: the quit must still happen
        }
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void GtkAppControl::restart() {
  restart_ = true;
  quit(0);
}

}  // namespace orv::gtk
