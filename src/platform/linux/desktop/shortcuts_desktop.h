// The program's four global shortcuts on a Linux desktop. The user's
// shortcuts.json may move or switch off each one. On X11 each combination is
// grabbed; one another program holds is logged, told to the user once, and
// left out. Elsewhere (Wayland) the desktop portal binds them, with the
// combinations as preferred keys; the desktop and the user decide, and a
// desktop without the portal is logged once. Either way the program runs on.
// While our terminal window has the focus, Ctrl+Shift+V is its paste key and
// pastes there, whatever action the combination is bound to. UI thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/linux/desktop/shortcuts_portal.h"
#include "platform/linux/desktop/shortcuts_x11.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {

class DesktopShortcuts {
 public:
  explicit DesktopShortcuts(std::filesystem::path settings_file) : settings_file_(std::move(settings_file)) {}

  // Once, when `main` exists; `windows` outlives this object.
  void install(GtkWindowHost& windows);

 private:
  // Runs the action of the shortcut pressed, seen from the grab's side.
  void run(GtkWindowHost& windows, const KeyCombination& keys, void (*action)(WindowHost&));

  std::filesystem::path settings_file_;
  std::unique_ptr<X11Shortcuts> x11_;
  std::unique_ptr<PortalShortcuts> portal_;
};

}  // namespace orv::gtk
