// What every kind of tray icon is made from: the icon, its texts, the menu's
// items in order, and the two things a user can do with it. Each desktop back
// end shows what it can of it (Windows takes its icon from the program's
// resources).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct TrayMenuEntry {
  std::string id;
  std::string text;
};

struct TraySettings {
  std::string name;       // identifies the icon to the tray host
  std::string icon_name;  // the icon's name in the desktop's icon theme, where installed
  std::string tooltip;
  std::string icon_png;  // bytes of the icon image, always there
  std::vector<TrayMenuEntry> menu;
  std::function<void(std::string_view id)> on_menu;  // a menu item was chosen
  std::function<void()> on_left_click;               // left button released on the icon
};

}  // namespace orv
