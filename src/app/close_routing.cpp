/*
 * Hides the main window instead of closing it; other windows may close, after their hook if one is
 * set.
 */
#include "app/close_routing.h"

#include "lib/window_host.h"
#include "lib/window_table.h"

namespace orv {

bool CloseRouting::on_close_requested(std::string_view label) {
  if (label == kMainLabel) {
    windows_.hide(kMainLabel);
    return false;
  }
  if (const auto it = hooks_.find(label); it != hooks_.end()) it->second();
  return true;
}

}  // namespace orv
