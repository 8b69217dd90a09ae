// The tray icon in whichever form this desktop shows: a StatusNotifierItem
// where a StatusNotifierWatcher is on the session bus, else an icon in the
// X11 system tray, else none, logged once while the program runs on. Follows
// the watcher as it comes and goes. UI thread only.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/tray_settings.h"
#include "core/result.h"
#include "platform/linux/desktop/tray_gtk.h"
#include "platform/linux/desktop/tray_sni.h"
#include "platform/linux/gtk/gobject.h"

namespace orv::gtk {

class Tray {
 public:
  Tray() = default;
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Builds the icon and its menu and shows them where the desktop can, now
  // or once the session bus has said whether a watcher is there. Fails only
  // on what no desktop could show (an unreadable icon image).
  Status create(TraySettings settings);

 private:
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  // The fallback, `no_sni` saying why the StatusNotifierItem is not shown.
  Status show_in_x11_tray(std::string_view no_sni);
  void warn_no_tray_once(const std::string& why);

  TraySettings settings_;
  GObjectPtr<GDBusConnection> bus_;
  guint watch_ = 0;
  std::unique_ptr<SniTray> sni_;
  std::unique_ptr<GtkTray> xembed_;
  bool warned_ = false;
};

}  // namespace orv::gtk
