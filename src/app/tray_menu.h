// The tray icon's menu and the global shortcuts, as the portable core sees
// them: what each item and combination is called and what it does to the
// windows. The tray and key-grabbing code of each desktop backend only turns
// clicks and key presses into calls of these. UI thread only.
#pragma once

#include <array>
#include <string_view>

#include "app/tray_settings.h"
#include "lib/app_control.h"
#include "lib/window_host.h"

namespace orv {

inline constexpr std::string_view kTrayIconId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "OrvaneOS";

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

// Plain items in menu order: no separators, check marks or accelerators.
inline constexpr std::array<TrayMenuItem, 7> kTrayMenu{{
    {"open", "Open OrvaneOS"},
    {"local-pim", "Pim (Local Brain)"},
    {"brain", "Brain (Vault)"},
    {"browser", "Browser"},
    {"terminal", "Terminal"},
    {"fullscreen", "Toggle Fullscreen"},
    {"quit", "Quit OrvaneOS"},
}};

// Runs the action of the chosen item; an unknown id does nothing.
void on_tray_menu(std::string_view id, WindowHost& windows, AppControl& app);

// The shell's tray icon as every back end shows it: its name and tooltip,
// kTrayMenu, and the menu and left click doing their actions on `windows`
// and `app`, which must outlive the icon. The icon's image is the back
// end's to add.
TraySettings shell_tray_settings(WindowHost& windows, AppControl& app);

// A left click on the tray icon, once the button is released.
void on_tray_left_click(WindowHost& windows);

// Leaves full screen when `main` is in it, else enters it; then focuses `main`.
void toggle_fullscreen_main(WindowHost& windows);

// Hides `main` only when it is both visible and focused; otherwise brings it
// forward (shown, restored, focused).
void toggle_main(WindowHost& windows);

struct GlobalShortcut {
  std::string_view name;  // as users read it, e.g. "Ctrl+Shift+V"
  bool ctrl;
  bool shift;
  bool alt;
  char key;  // a lowercase letter
  void (*on_press)(WindowHost& windows);
};

// In registration order. Each acts on a press and ignores the release.
extern const std::array<GlobalShortcut, 4> kGlobalShortcuts;

}  // namespace orv
