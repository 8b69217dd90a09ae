// Script dialogs of every view: alert() and confirm() as native message boxes
// for documents granted them; prompt() answers null, leaving a page is never
// held up by a question, and no page gets the engine's own boxes.
//
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "app/grants.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {

class ScriptDialogs : public ViewObserver {
 public:
  explicit ScriptDialogs(const Grants& grants) : grants_(grants) {}

  void view_created(const WindowRow& row, WebKitWebView* view) override;
  void view_closing(const WindowRow& row, WebKitWebView* view) override;

 private:
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);

  const Grants& grants_;
  std::map<std::string, SignalConnections, std::less<>> connections_;  // by window label
};

// Shows the message box of a page's alert() or confirm() over `parent` and
// returns at once: no nested loop runs, so quitting and closing windows go on
// while the box is open. The page gets its answer when the user responds
// (confirm() is true only for OK), or, if the box goes first (its window
// closes), as cancelled. The box is destroyed with `parent`.
void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

}  // namespace orv::gtk
