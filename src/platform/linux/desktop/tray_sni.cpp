/*
 * Puts a tray icon and its menu on the session bus for a StatusNotifier host to draw. create()
 * builds the pixmaps, exports the item and menu objects and asks for a bus name;
 * register_with_watcher() parks its callback in pending_ until that name is settled, and
 * send_registration() takes it to the watcher, retrying while the watcher is starting. From there
 * the host drives: property reads and method calls enter through two static handlers that tell
 * item from menu by object path, and clicks end in the settings' callbacks. settings_.menu must
 * stay fixed, as menu ids are positions in it.
 */
#include "platform/linux/desktop/tray_sni.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <unistd.h>

#include <string_view>

#include "core/log.h"
#include "platform/linux/desktop/tray_gtk.h"

namespace orv::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// The menu never changes: one layout revision for the program's life.
constexpr guint32 kMenuRevision = 1;
// How often, and how far apart, a watcher that is not ready yet is asked again.
constexpr int kRegistrationAttempts = 10;
// Attempts count from 1, so ten of them have nine waits between: 9 x 300 ms, about 2.7 s plus the
// time of the calls, before the failure is reported.
constexpr guint kRegistrationRetryMs = 300;
// Sizes offered to hosts that draw from pixels rather than the icon theme.
constexpr int kPixmapSizes[] = {22, 32, 48, 128};

// GDBus checks the arguments of incoming calls against these signatures before the handlers run,
// and the g_variant_get() formats below rely on that. A signature changed here has to change in
// the matching branch too, and a property added here needs a value in item_property() or
// menu_property().
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* introspection() {
  // Parsed once; the text above is ours and always valid.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// Menu texts are plain: an underscore would otherwise mark an access key.
std::string menu_label(std::string_view text) {
  std::string label;
  for (const char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// One image as the protocol carries it: width, height, ARGB32 pixels in
// network byte order.
GVariant* argb_pixmap(GdkPixbuf* source, int size) {
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
  // Gives four bytes per pixel in both cases: a source without alpha gets an opaque channel, one
  // with alpha keeps its own. The loop below steps by 4 on that ground.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
  g_object_unref(scaled);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::string argb;
  argb.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + x * 4;  // R, G, B, A
      // Written byte by byte, so the order is the same on any CPU: the RGBA pixel 10 20 30 FF goes
      // out as FF 10 20 30.
      argb += static_cast<char>(p[3]);
      argb += static_cast<char>(p[0]);
      argb += static_cast<char>(p[1]);
      argb += static_cast<char>(p[2]);
    }
  }
  g_object_unref(rgba);
  // Copies the bytes, so argb may go when the function returns. The array is floating, and the
  // tuple takes it over through the @ in its format.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

// On success the caller owns one full, not floating, reference and has to unref it; SniTray does
// so in its destructor. The sink is needed because the value is kept for repeated property reads.
Result<GVariant*> icon_pixmaps(const std::string& png) {
  auto pixbuf = load_tray_icon(png);
  if (!pixbuf) return Error{pixbuf.error()};
  GVariantBuilder images;
  g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
  for (const int size : kPixmapSizes) g_variant_builder_add_value(&images, argb_pixmap(pixbuf->get(), size));
  return g_variant_ref_sink(g_variant_builder_end(&images));
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

bool wanted(GVariant* names, const char* name) {
  if (g_variant_n_children(names) == 0) return true;  // none named: all of them
  // A shallow copy: the strings still belong to `names`, so only the array itself is freed.
  const gchar** list = g_variant_get_strv(names, nullptr);
  bool found = false;
  for (const gchar** n = list; *n && !found; ++n) found = g_strcmp0(*n, name) == 0;
  g_free(list);
  return found;
}

}  // namespace

// Fails if the icon cannot be loaded or the objects cannot be exported; the early returns drop the
// half-built tray, whose destructor withdraws what was registered. The pixmaps come before the
// export because a host may read IconPixmap once the object is on the bus.
Result<std::unique_ptr<SniTray>> SniTray::create(GDBusConnection* bus, const TraySettings& settings) {
  std::unique_ptr<SniTray> tray(new SniTray(bus, settings));
  // A name the desktop's icon theme lacks (a run from the build folder)
  // would show as a broken icon: the pixels go alone then.
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme || !gtk_icon_theme_has_icon(theme, settings.icon_name.c_str())) tray->settings_.icon_name.clear();
  auto pixmaps = icon_pixmaps(settings.icon_png);
  if (!pixmaps) return Error{pixmaps.error()};
  tray->pixmaps_ = *pixmaps;
  if (auto exported = tray->export_objects(); !exported) return Error{exported.error()};
  return tray;
}

// The process id sets the name apart: process 4321 asks for org.kde.StatusNotifierItem-4321-1. The
// constructor only stores; export_objects() does the work that can fail.
SniTray::SniTray(GDBusConnection* bus, const TraySettings& settings)
    : bus_(ref(bus)),
      settings_(settings),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {}

// The name's handlers and both exported objects carry `this` as their data, so they are withdrawn
// before the members go. An id of 0 means that step never succeeded. Calls to the watcher still in
// flight are not cancelled; their callback sees that lifetime_ has ended and leaves the tray
// alone.
SniTray::~SniTray() {
  if (name_owner_) g_bus_unown_name(name_owner_);
  if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  if (menu_registration_) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
  if (pixmaps_) g_variant_unref(pixmaps_);
}

// Objects go on the bus before the name is requested, so that whoever finds the name also finds
// them. The null entry in the vtable is the property setter: the interfaces are read-only.
Status SniTray::export_objects() {
  static const GDBusInterfaceVTable vtable{&SniTray::on_method_call, &SniTray::on_get_property, nullptr, {}};
  GDBusNodeInfo* info = introspection();
  if (!info) return Error{"cannot describe the tray's bus objects"};
  GErrorPtr error;
  item_registration_ =
      g_dbus_connection_register_object(bus_.get(), kItemPath, g_dbus_node_info_lookup_interface(info, kItemInterface),
                                        &vtable, this, nullptr, error.out());
  if (item_registration_) {
    menu_registration_ = g_dbus_connection_register_object(bus_.get(), kMenuPath,
                                                           g_dbus_node_info_lookup_interface(info, kMenuInterface),
                                                           &vtable, this, nullptr, error.out());
  }
  // One test covers both steps: when the item is refused the menu is not tried, its id stays 0 and
  // `error` still holds the item's failure. If just the menu fails, the item stays registered
  // until the destructor runs.
  if (!menu_registration_) {
    const std::string message = error ? error->message : "refused";
    return Error{"cannot put the tray icon on the session bus: " + message};
  }

  // The name tells hosts whose item this is; without it (another copy holds
  // it, or the bus refuses) the watcher gets the connection's unique name.
  // No callback runs after g_bus_unown_name() in the destructor.
  name_owner_ = g_bus_own_name_on_connection(
      bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        self->name_owned_ = true;
        if (self->pending_) self->send_registration(1);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        // Only a refusal before the name was settled leads to the fallback; a loss after that
        // leaves bus_name_ as it is.
        if (self->name_owned_) return;
        log::warn("tray", "cannot own the bus name ", self->bus_name_,
                  ": the tray icon registers under the connection's own name");
        // From here on bus_name_ holds the connection's own name, of the form :1.87. name_owned_
        // is set as well, since what it tells the senders is that bus_name_ is final and may be
        // used.
        self->bus_name_ = g_dbus_connection_get_unique_name(self->bus_.get());
        self->name_owned_ = true;
        if (self->pending_) self->send_registration(1);
      },
      this, nullptr);
  return ok_status();
}

// Before the name is settled the callback only waits in pending_, and whichever name handler runs
// first sends it; afterwards the call goes out at once.
void SniTray::register_with_watcher(std::function<void(Status)> done) {
  pending_ = std::move(done);
  if (name_owned_) send_registration(1);
}

// Expects the callback in pending_ and moves it into the call, which may outlive the tray.
// `attempt` starts at 1 and grows by one with each retry.
void SniTray::send_registration(int attempt) {
  struct Call {
    SniTray* tray;
    std::weak_ptr<const void> alive;
    std::function<void(Status)> done;
    int attempt;
  };
  auto* call = new Call{this, lifetime_.handle(), std::move(pending_), attempt};
  // A moved-from std::function has no defined content, and the name handlers test pending_, so it
  // is emptied explicitly.
  pending_ = nullptr;
  g_dbus_connection_call(
      bus_.get(), kSniWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GErrorPtr error;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
        if (reply) g_variant_unref(reply);
        // If the tray was destroyed meanwhile, call->tray must not be used, and `done` is dropped
        // without being called.
        if (call->alive.expired() || !call->done) return;
        if (reply) return call->done(ok_status());
        // A watcher takes its name a moment before it serves its object:
        // asked in between, it is not there yet.
        const bool not_ready = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                               g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                               g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
        // Attempts 1 to 9 may lead to another; the tenth falls through and reports the error.
        // Other errors, such as nobody owning the watcher's name, are reported at once.
        if (not_ready && call->attempt < kRegistrationAttempts) {
          SniTray* tray = call->tray;
          tray->pending_ = std::move(call->done);
          const int next = call->attempt + 1;
          // GLib's timeout carries only a pointer, hence the heap copy, deleted by the destroy
          // notify when the source ends. The closure holds a bare tray pointer and the tray may go
          // during the wait, which is why it passes through lifetime_.guard().
          auto retry =
              new std::function<void()>(tray->lifetime_.guard([tray, next] { tray->send_registration(next); }));
          g_timeout_add_full(
              G_PRIORITY_DEFAULT, kRegistrationRetryMs,
              [](gpointer fn) -> gboolean {
                (*static_cast<std::function<void()>*>(fn))();
                return G_SOURCE_REMOVE;
              },
              retry, [](gpointer fn) { delete static_cast<std::function<void()>*>(fn); });
          return;
        }
        call->done(Error{std::string("the StatusNotifierWatcher refused the tray icon: ") +
                         (error ? error->message : "no answer")});
      },
      call);
}

// Serves both objects. The value goes to GDBus, which takes over a floating one and drops one
// reference of any other. Null must come with an error set, which is how a name unknown to the
// chosen helper is answered.
GVariant* SniTray::on_get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                   const gchar* property, GError** error, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  GVariant* value = g_strcmp0(path, kItemPath) == 0 ? tray->item_property(property) : tray->menu_property(property);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

GVariant* SniTray::item_property(const std::string& name) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(settings_.name.c_str());
  if (name == "Title") return g_variant_new_string(settings_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(settings_.icon_name.c_str());
  // GDBus releases the reference it gets, so it is given one of its own; without it the first read
  // would use up the tray's.
  if (name == "IconPixmap") return g_variant_ref(pixmaps_);
  if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", settings_.icon_name.c_str(), empty_pixmaps(), settings_.tooltip.c_str(), "");
  }
  // The left click is ours (Activate); the menu opens on the right button.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

GVariant* SniTray::menu_property(const std::string& name) {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Both branches pass on the duty to answer: each invocation has to be completed exactly once,
// because the answer also releases it.
void SniTray::on_method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  if (g_strcmp0(path, kItemPath) == 0) {
    tray->item_call(method, parameters, invocation);
  } else {
    tray->menu_call(method, parameters, invocation);
  }
}

void SniTray::item_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  // Answered first: the action may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (method == "Activate" && settings_.on_left_click) settings_.on_left_click();
#ifdef GDK_WINDOWING_WAYLAND
  // Sent by the host just before Activate: a Wayland compositor raises a
  // window only for a token of the click that asked for it. The next focus
  // request (main brought forward) spends it.
  if (method == "ProvideXdgActivationToken") {
    GdkDisplay* display = gdk_display_get_default();
    const gchar* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token);
  }
#endif
  // ContextMenu is for hosts without menu support (every host reads Menu),
  // the middle button and the wheel do nothing.
}

namespace {

// Menu item ids on the bus: 0 is the root, 1..n the entries in order.
GVariant* item_properties(const TraySettings& settings, int id, GVariant* names) {
  // `id` must have passed known_item(): it indexes the menu unchecked, id 1 being menu[0]. `names`
  // filters the result, and an empty list lets all of the properties through.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name)) {
      g_variant_builder_add(&props, "{sv}", name, value);
    } else {
      // A value left out of the reply is still floating, with no owner; sinking and dropping it
      // frees it.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else {
    add("type", g_variant_new_string("standard"));
    add("label", g_variant_new_string(menu_label(settings.menu[id - 1].text).c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// The root counts as known. With three entries the valid ids are 0 to 3; the sign is tested first
// because the cast would turn -1 into a huge number.
bool known_item(const TraySettings& settings, int id) {
  return id >= 0 && static_cast<size_t>(id) <= settings.menu.size();
}

// Builds one node and, for the root, its entries. Depth 0 gives the node alone, 1 adds the
// entries, and a negative depth means no limit, as it never counts to 0. For two entries, id 0
// with depth -1 gives the root holding nodes 1 and 2, whose own child arrays are empty.
GVariant* layout(const TraySettings& settings, int id, int depth, GVariant* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (size_t i = 1; i <= settings.menu.size(); ++i) {
      g_variant_builder_add(&children, "v", layout(settings, static_cast<int>(i), depth - 1, names));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, item_properties(settings, id, names), &children);
}

}  // namespace

void SniTray::menu_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  auto unknown_item = [invocation](int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  };
  if (method == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = -1;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    if (known_item(settings_, parent)) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision, layout(settings_, parent, depth, names)));
    } else {
      unknown_item(parent);
    }
    g_variant_unref(names);
  } else if (method == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    gsize count = 0;
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    for (gsize i = 0; i < count; ++i) {
      // Unknown ids are left out silently: with three entries, asking for 2 and 7 returns just
      // item 2.
      if (known_item(settings_, list[i])) {
        g_variant_builder_add(&found, "(i@a{sv})", list[i], item_properties(settings_, list[i], names));
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (method == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    if (!known_item(settings_, id)) return unknown_item(id);
    // Reuses item_properties() with a filter of one name, so the dictionary has one entry or none.
    // The sinks give us references to release: both values would otherwise be floating.
    GVariant* names = g_variant_new_strv(&name, 1);
    g_variant_ref_sink(names);
    GVariant* props = item_properties(settings_, id, names);
    g_variant_ref_sink(props);
    g_variant_unref(names);
    // Returns the value without its variant box and with a new reference, so it outlives `props`.
    // Null means the item lacks the property, as with "children-display" on item 1.
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "menu item %d has no property %s", id, name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (method == "Event" || method == "EventGroup") {
    // Collected first and acted on after the answer: "Quit" ends the program.
    std::vector<std::string> chosen;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // The root cannot be clicked, so id 0 is refused together with unknown ids. Events other than
    // "clicked", such as "hovered", are accepted and do nothing. The entry's own id is copied, for
    // use after the answer.
    auto take = [&](gint32 id, const gchar* event) {
      if (id < 1 || !known_item(settings_, id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (g_strcmp0(event, "clicked") == 0) {
        chosen.push_back(settings_.menu[id - 1].id);
      }
    };
    if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      take(id, event);
      // A single Event has no list of failed ids to return, so a non-empty one becomes a bus
      // error. The builder is ended either way, which frees what it holds.
      GVariant* failed = g_variant_builder_end(&errors);
      const bool refused = g_variant_n_children(failed) > 0;
      g_variant_unref(g_variant_ref_sink(failed));
      if (refused) return unknown_item(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      // With three entries, clicks on 1 and 9 return 9 in idErrors and run the action of entry 1.
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) take(id, event);
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }
    for (const std::string& id : chosen) {
      if (settings_.on_menu) settings_.on_menu(id);
    }
  } else if (method == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!known_item(settings_, id)) return unknown_item(id);
    // The menu is fixed, so a host has no need to fetch the layout again before opening it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (method == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gsize count = 0;
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    for (gsize i = 0; i < count; ++i) {
      if (!known_item(settings_, list[i])) g_variant_builder_add(&errors, "i", list[i]);
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
    g_variant_unref(ids);
  } else {
    // GDBus itself refuses methods missing from the XML, so this answers one that is declared
    // there but has no branch here.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method.c_str());
  }
}

}  // namespace orv::gtk
