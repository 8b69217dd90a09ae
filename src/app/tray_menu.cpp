/*
 * Turns tray clicks, menu choices and global key presses into calls on the window host. Menu and
 * shortcuts share the same few operations: bring `main` forward, hide it, switch its full screen,
 * or open a local page by label. No state is kept between calls; the host is asked how `main`
 * stands each time.
 */
#include "app/tray_menu.h"

#include "lib/window_table.h"

namespace orv {

void on_tray_menu(std::string_view id, WindowHost& windows, AppControl& app) {
  if (id == "open") {
    bring_forward_main(windows);
  } else if (id == "local-pim") {
    windows.open_local(kPimLocalLabel);
  } else if (id == "brain" || id == "browser" || id == kTerminalLabel) {
    // The id goes on unchanged as the window label, so these menu ids must stay equal to the
    // labels open_local knows.
    windows.open_local(id);
  } else if (id == "fullscreen") {
    toggle_fullscreen_main(windows);
  } else if (id == "quit") {
    app.quit(0);
  }
}

TraySettings shell_tray_settings(WindowHost& windows, AppControl& app) {
  TraySettings settings;
  settings.name = std::string(kTrayIconId);
  settings.tooltip = std::string(kTrayTooltip);
  for (const TrayMenuItem& item : kTrayMenu) settings.menu.push_back({std::string(item.id), std::string(item.text)});
  settings.on_menu = [&windows, &app](std::string_view id) { on_tray_menu(id, windows, app); };
  settings.on_left_click = [&windows] { on_tray_left_click(windows); };
  return settings;
}

void on_tray_left_click(WindowHost& windows) { bring_forward_main(windows); }

void toggle_fullscreen_main(WindowHost& windows) {
  if (!windows.exists(kMainLabel)) return;
  windows.set_fullscreen(kMainLabel, !windows.is_fullscreen(kMainLabel));
  windows.focus(kMainLabel);
}

void toggle_main(WindowHost& windows) {
  if (!windows.exists(kMainLabel)) return;
  // A visible window that lacks the focus is brought forward first; only the next press hides it.
  if (windows.is_visible(kMainLabel) && windows.is_focused(kMainLabel)) {
    windows.hide(kMainLabel);
  } else {
    bring_forward_main(windows);
  }
}

const std::array<GlobalShortcut, 4> kGlobalShortcuts{{
    {"Ctrl+Shift+V", true, true, false, 'v', toggle_main},
    {"Ctrl+Alt+T", true, false, true, 't', [](WindowHost& w) { w.open_local(kTerminalLabel); }},
    {"Ctrl+Alt+B", true, false, true, 'b', [](WindowHost& w) { w.open_local(kBrowserLabel); }},
    {"Ctrl+Alt+N", true, false, true, 'n', [](WindowHost& w) { w.open_local(kBrainLabel); }},
}};

}  // namespace orv
