/*
 * Shows one tray icon either as a StatusNotifierItem or as an X11 status icon, switching as the
 * watcher on the session bus comes and goes. create() exports the item first and then watches the
 * watcher's name; from there the two bus callbacks drive everything. A missing bus, a failed
 * export, a refused registration and a vanished watcher all lead to show_in_x11_tray(), and a
 * successful registration drops that fallback again.
 */
#include "platform/linux/desktop/tray_chooser.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is orv::Status.
#undef Status
#endif

#include <string>
#include <string_view>

#include "core/log.h"

namespace orv::gtk {
namespace {

constexpr const char* kNoWatcher = "no StatusNotifierWatcher on the session bus";

// NoHost is kept apart from NoX11 because an icon is still built for it, ready for a tray that
// starts later.
enum class X11Tray { NoX11, NoHost, Host };

// Whether this is an X11 display and a system tray holds its selection now.
X11Tray x11_tray() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return X11Tray::NoX11;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // Each screen has its own tray selection: screen 0 gives "_NET_SYSTEM_TRAY_S0".
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None ? X11Tray::Host : X11Tray::NoHost;
#else
  return X11Tray::NoX11;
#endif
}

}  // namespace

// The watch holds a bare pointer to this object, so it must end first. It is 0 when create() fell
// back before reaching the bus watch.
Tray::~Tray() {
  if (watch_) g_bus_unwatch_name(watch_);
}

Status Tray::create(TraySettings settings) {
  // Kept for the object's whole life: a fallback icon may be built from it long after create() has
  // returned, and more than once.
  settings_ = std::move(settings);
  GErrorPtr error;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus_) {
    log::info("tray", "no session bus (", error ? error->message : "unknown error", ")");
    return show_in_x11_tray(kNoWatcher);
  }
  auto sni = SniTray::create(bus_.get(), settings_);
  if (!sni) {
    log::warn("tray", sni.error());
    return show_in_x11_tray("no StatusNotifierItem of ours on the session bus");
  }
  // Must be set before the watch starts, since on_watcher_appeared uses sni_ without a null check.
  sni_ = std::move(*sni);
  // The first answer comes once the bus has been asked: the icon shows then.
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kSniWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &Tray::on_watcher_appeared, &Tray::on_watcher_vanished, this, nullptr);
  return ok_status();
}

// An X11 icon already on show stays until the registration succeeds, so a refusal leaves it in
// place.
void Tray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  log::info("tray", "StatusNotifierWatcher found on the session bus (", owner, ")");
  // The answer comes only while sni_, and so the tray, exists.
  tray->sni_->register_with_watcher([tray](Status registered) {
    if (registered) {
      log::info("tray", "tray icon ", tray->settings_.name, " shown through the StatusNotifierWatcher");
      tray->xembed_.reset();
    } else {
      log::warn("tray", registered.error());
      if (auto shown = tray->show_in_x11_tray("the StatusNotifierWatcher refused the icon"); !shown) {
        log::warn("tray", shown.error());
      }
    }
  });
}

// GLib also calls this when the name has no owner at the start, so it brings up the first fallback
// icon too. sni_ is kept, ready to register with a later watcher.
void Tray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  log::info("tray", kNoWatcher);
  if (auto shown = tray->show_in_x11_tray(kNoWatcher); !shown) log::warn("tray", shown.error());
}

// Returns ok even when nothing can be shown; an error comes only from building the icon. Repeated
// calls keep the existing icon.
Status Tray::show_in_x11_tray(std::string_view no_sni) {
  const X11Tray x11 = x11_tray();
  if (x11 == X11Tray::NoX11) {
    warn_no_tray_once(std::string(no_sni) + " and no X11 display");
    return ok_status();
  }
  if (x11 == X11Tray::NoHost) {
    // The icon waits for a system tray that may start later.
    warn_no_tray_once(std::string(no_sni) + " and no X11 system tray");
  }
  if (xembed_) return ok_status();
  // Stored in xembed_ only once complete, so after a failure the next call tries again.
  auto icon = std::make_unique<GtkTray>();
  if (auto created = icon->create(settings_); !created) return created;
  xembed_ = std::move(icon);
  return ok_status();
}

void Tray::warn_no_tray_once(const std::string& why) {
  if (warned_) return;
  warned_ = true;
  log::warn("tray", "running without a tray icon: ", why,
            "; starting the program again brings its main window forward");
}

}  // namespace orv::gtk
