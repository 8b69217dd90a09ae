/*
 * Puts an icon with a popup menu in the tray through GtkStatusIcon and passes clicks to the
 * callbacks in the settings. create() builds the menu items, the menu and then the icon,
 * connecting each signal with a bare pointer to the GtkTray. The handlers read settings_ and menu_
 * through that pointer, so the object must stay at its address until its destructor has
 * disconnected the icon and destroyed the menu.
 */
#include "platform/linux/desktop/tray_gtk.h"

#include "core/log.h"

namespace orv::gtk {
namespace {

constexpr const char* kItemIdKey = "orv-tray-item";

}  // namespace

// Decodes PNG bytes held in memory. The pixbuf belongs to the loader, so it gets a reference of
// its own before the loader is released.
Result<GObjectPtr<GdkPixbuf>> load_tray_icon(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return Error{"cannot read PNG images"};
  GErrorPtr error;
  // Closing is part of the check: it tells the loader that no more data follows, so a truncated
  // image can still fail here after a successful write.
  const bool read =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), error.out()) &&
      gdk_pixbuf_loader_close(loader, error.out());
  if (!read) {
    const std::string message = error ? error->message : "unreadable image";
    // A failed write skips the close above, yet a loader has to be closed before its last
    // reference goes. The message is already copied, so a second error is not wanted.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return Error{"cannot load the tray icon: " + message};
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (!pixbuf) return Error{"cannot load the tray icon: empty image"};
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

// Both pointers are tested because create() can fail before setting them. The handlers go first,
// so an icon that something else still references cannot call into a destroyed object.
GtkTray::~GtkTray() {
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

Status GtkTray::create(TraySettings settings) {
  settings_ = std::move(settings);

  // Plain label items: no mnemonics, no accelerators.
  std::vector<GtkWidget*> items;
  for (const TrayMenuEntry& entry : settings_.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) return Error{"cannot create the menu item " + entry.id};
    // The item owns this copy of the id and frees it with g_free when it is destroyed;
    // on_item_activate reads it back to tell the entries apart.
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(&GtkTray::on_item_activate), this);
    gtk_widget_show(item);
    items.push_back(item);
  }

  menu_ = gtk_menu_new();
  if (!menu_) return Error{"cannot create the tray menu"};
  // Takes a reference of our own, which the destructor gives back after destroying the menu.
  g_object_ref_sink(menu_);
  for (GtkWidget* item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);

  auto pixbuf = load_tray_icon(settings_.icon_png);
  if (!pixbuf) return Error{pixbuf.error()};
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf->get());
  if (!icon_) return Error{"cannot create the tray icon"};
  gtk_status_icon_set_name(icon_, settings_.name.c_str());
  gtk_status_icon_set_title(icon_, settings_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon_, settings_.tooltip.c_str());
  // The left button acts on release and never opens the menu; the right
  // button opens it through popup-menu.
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(&GtkTray::on_button_release), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&GtkTray::on_popup_menu), this);
  gtk_status_icon_set_visible(icon_, TRUE);
  log::info("tray", "tray icon ", settings_.name, " created");
  return ok_status();
}

// One handler serves all the entries; the id stored on the item says which one was chosen.
void GtkTray::on_item_activate(GtkMenuItem* item, gpointer self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  auto* tray = static_cast<GtkTray*>(self);
  if (id && tray->settings_.on_menu) tray->settings_.on_menu(id);
}

// Returning FALSE lets GTK go on handling the event; buttons other than the primary one do nothing
// here.
gboolean GtkTray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  if (event->button == GDK_BUTTON_PRIMARY && tray->settings_.on_left_click) tray->settings_.on_left_click();
  return FALSE;
}

// The icon is passed as the data of the positioning function, which places the menu beside it.
// Button and time come from the signal, so GTK can tie the menu to the click that opened it.
void GtkTray::on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

}  // namespace orv::gtk
