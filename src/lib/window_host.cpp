#include "lib/window_host.h"

namespace orv {

void bring_forward_main(WindowHost& windows) {
  if (!windows.exists("main")) return;
  windows.show("main");
  windows.unminimize("main");
  windows.focus("main");
}

}  // namespace orv
