// The notification-area icon (XEmbed system tray through GtkStatusIcon) and
// its right-button menu. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orv::gtk {

struct TrayMenuEntry {
  std::string id;
  std::string text;
};

struct TraySettings {
  std::string name;  // identifies the icon to the tray host
  std::string tooltip;
  std::string icon_png;  // bytes of the icon image
  std::vector<TrayMenuEntry> menu;
  std::function<void(std::string_view id)> on_menu;  // a menu item was chosen
  std::function<void()> on_left_click;               // left button released on the icon
};

class GtkTray {
 public:
  GtkTray() = default;
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // Builds the menu items, the menu and the icon, in that order, and shows the
  // icon. Stops at the first failure.
  Status create(TraySettings settings);

 private:
  static void on_item_activate(GtkMenuItem* item, gpointer self);
  static gboolean on_button_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self);

  TraySettings settings_;
  GtkWidget* menu_ = nullptr;  // owned: sunk reference
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace orv::gtk
