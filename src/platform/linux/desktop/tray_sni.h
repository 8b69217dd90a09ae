// The tray icon as a StatusNotifierItem: an object on the session bus that
// the desktop's tray (KDE Plasma, GNOME's AppIndicator extension, XFCE and
// most panels) shows, with its menu exported as a com.canonical.dbusmenu
// object that the tray draws itself. The left click arrives as Activate, a
// chosen menu item as a "clicked" event. Spoken over GDBus directly:
// Debian 12's libayatana-appindicator3 offers no Activate (a left click
// there opens the menu) and no tooltip. UI thread only; the bus delivers
// its calls on the thread-default main context, which is the UI loop's.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "app/tray_settings.h"
#include "core/result.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/gtk/lifetime.h"

namespace orv::gtk {

inline constexpr const char* kSniWatcherName = "org.kde.StatusNotifierWatcher";

class SniTray {
 public:
  // Exports the item and its menu on `bus` and asks for the item's
  // well-known name. Nothing shows until register_with_watcher().
  static Result<std::unique_ptr<SniTray>> create(GDBusConnection* bus, const TraySettings& settings);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Asks the watcher now on the bus to show the item, once the item owns its
  // name; `done` gets the watcher's answer. A later call (the watcher was
  // replaced) registers again.
  void register_with_watcher(std::function<void(Status)> done);

 private:
  SniTray(GDBusConnection* bus, const TraySettings& settings);
  Status export_objects();
  void send_registration(int attempt);

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                   const gchar* property, GError** error, gpointer self);
  GVariant* item_property(const std::string& name);
  GVariant* menu_property(const std::string& name);
  void item_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void menu_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);

  GObjectPtr<GDBusConnection> bus_;
  TraySettings settings_;
  GVariant* pixmaps_ = nullptr;  // a(iiay), sunk
  std::string bus_name_;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint name_owner_ = 0;
  bool name_owned_ = false;
  std::function<void(Status)> pending_;  // a registration waiting for the name
  Lifetime lifetime_;
};

}  // namespace orv::gtk
