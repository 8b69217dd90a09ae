/*
 * Brings the main window to the front through the given WindowHost, or does nothing when it does
 * not exist.
 */
#include "lib/window_host.h"

#include "lib/window_table.h"

namespace orv {

void bring_forward_main(WindowHost& windows) {
  if (!windows.exists(kMainLabel)) return;
  windows.show(kMainLabel);
  windows.unminimize(kMainLabel);
  windows.focus(kMainLabel);
}

}  // namespace orv
