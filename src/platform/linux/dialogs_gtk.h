// Native dialogs for local pages: the folder picker, and the message boxes of
// alert() and confirm().
#pragma once

#include <webkit2/webkit2.h>

#include "core/executor.h"
#include "lib/dialogs.h"

namespace orv::gtk {

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(UiExecutor& ui) : ui_(ui) {}
  std::optional<std::string> pick_folder(std::string_view title) override;

 private:
  UiExecutor& ui_;
};

// UI thread. Shows the message box of a page's alert() or confirm() over
// `parent` and returns at once: no nested loop runs, so quitting and closing
// windows go on while the box is open. The page gets its answer when the user
// responds (confirm() is true only for OK), or, if the box goes first (its
// window closes), as cancelled. The box is destroyed with `parent`.
void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

}  // namespace orv::gtk
