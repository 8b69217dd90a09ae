#include "app/tray_menu.h"

namespace orv {

void on_tray_menu(std::string_view id, WindowHost& windows, AppControl& app) {
  if (id == "open") {
    bring_forward_main(windows);
  } else if (id == "local-pim") {
    windows.open_local("pim-local");
  } else if (id == "brain" || id == "browser" || id == "terminal") {
    windows.open_local(id);
  } else if (id == "fullscreen") {
    toggle_fullscreen_main(windows);
  } else if (id == "quit") {
    app.quit(0);
  }
}

void on_tray_left_click(WindowHost& windows) { bring_forward_main(windows); }

void toggle_fullscreen_main(WindowHost& windows) {
  if (!windows.exists("main")) return;
  windows.set_fullscreen("main", !windows.is_fullscreen("main"));
  windows.focus("main");
}

void toggle_main(WindowHost& windows) {
  if (!windows.exists("main")) return;
  if (windows.is_visible("main") && windows.is_focused("main")) {
    windows.hide("main");
  } else {
    bring_forward_main(windows);
  }
}

const std::array<GlobalShortcut, 4> kGlobalShortcuts{{
    {"Ctrl+Shift+V", true, true, false, 'v', toggle_main},
    {"Ctrl+Alt+T", true, false, true, 't', [](WindowHost& w) { w.open_local("terminal"); }},
    {"Ctrl+Alt+B", true, false, true, 'b', [](WindowHost& w) { w.open_local("browser"); }},
    {"Ctrl+Alt+N", true, false, true, 'n', [](WindowHost& w) { w.open_local("brain"); }},
}};

}  // namespace orv
