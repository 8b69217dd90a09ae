// Native dialogs for local pages: the folder picker. (The message boxes of
// alert() and confirm() are web/script_dialogs_gtk.h.)
#pragma once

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

}  // namespace orv::gtk
