// The notification-area icon of X11 system trays (XEmbed, through
// GtkStatusIcon) and its right-button menu. An icon created before any tray
// runs is embedded by the first one that starts. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/tray_settings.h"
#include "core/result.h"
#include "platform/linux/gtk/gobject.h"

namespace orv::gtk {

// The icon image (PNG bytes) as every kind of tray draws it.
Result<GObjectPtr<GdkPixbuf>> load_tray_icon(const std::string& png);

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
