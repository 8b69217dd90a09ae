/*
 * Opens addresses and files in the user's default application, choosing between two routes. In a
 * sandbox, or when GIO finds no handler, the request goes to the desktop portal through
 * call_portal; otherwise launch starts the handler directly. Both routes finish asynchronously in
 * a callback that owns a copy of the label and logs the outcome. Finding the bus or the handler
 * happens synchronously, before the public functions return.
 */
#include "platform/linux/session/desktop_open.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/linux/gtk/gobject.h"

namespace orv::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kOpenUri = "org.freedesktop.portal.OpenURI";

// What a portal call reports once it has been made: the portal answers with a
// request handle at once and shows any choice to the user itself.
void on_portal_answer(GObject* bus, GAsyncResult* result, gpointer what) {
  GErrorPtr error;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), nullptr, result, error.out());
  GCharPtr label(static_cast<gchar*>(what));
  if (!reply) {
    log::warn("desktop", "the desktop portal could not open ", label.get(), ": ", error->message);
    return;
  }
  log::info("desktop", "handed to the desktop portal: ", label.get());
  g_variant_unref(reply);
}

// method: "OpenURI" (parameters "(ssa{sv})") or "OpenFile" ("(sha{sv})", the
// file passed as a descriptor in fds).
void call_portal(const char* method, GVariant* parameters, GUnixFDList* fds, const std::string& what) {
  GErrorPtr error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus) {
    log::warn("desktop", "no session bus to reach the desktop portal for ", what, ": ", error->message);
    // The portal call below consumes the floating parameters. On this path nothing does, so they
    // are sunk and released here.
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_call_with_unix_fd_list(bus, kPortalName, kPortalPath, kOpenUri, method, parameters,
                                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, fds, nullptr,
                                           on_portal_answer, g_strdup(what.c_str()));
  // The pending call holds its own reference to the connection.
  g_object_unref(bus);
}

GVariant* no_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

void portal_open_uri(const std::string& uri) {
  call_portal("OpenURI", g_variant_new("(ss@a{sv})", "", uri.c_str(), no_options()), nullptr, uri);
}

void portal_open_file(const std::string& path) {
  // The portal takes the file itself, not its name: a sandboxed program's
  // names mean nothing outside it.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    log::warn("desktop", "cannot open ", path, " to hand it to the desktop portal: ", g_strerror(errno));
    return;
  }
  GObjectPtr<GUnixFDList> fds(G_UNIX_FD_LIST(g_unix_fd_list_new_from_array(&fd, 1)));  // takes the descriptor
  // The 0 is the file's index in fds, not a descriptor number.
  call_portal("OpenFile", g_variant_new("(sh@a{sv})", "", 0, no_options()), fds.get(), path);
}

// Frees the label copied in launch, whether or not the application started.
void on_launched(GObject* app, GAsyncResult* result, gpointer what) {
  GErrorPtr error;
  GCharPtr label(static_cast<gchar*>(what));
  if (!g_app_info_launch_uris_finish(G_APP_INFO(app), result, error.out())) {
    // An application without a desktop file id returns null here, hence the substitute text.
    log::warn("desktop", g_app_info_get_id(G_APP_INFO(app)) ? g_app_info_get_id(G_APP_INFO(app)) : "the handler",
              " could not open ", label.get(), ": ", error->message);
    return;
  }
  log::info("desktop", "opened with ", g_app_info_get_id(G_APP_INFO(app)) ? g_app_info_get_id(G_APP_INFO(app)) : "?",
            ": ", label.get());
}

// The application receives uri, while what only names the target in the log: for a file, its URI
// and its path.
void launch(GAppInfo* app, const std::string& uri, const std::string& what) {
  GObjectPtr<GAppLaunchContext> context;
  // Without a display the context stays empty and the launch goes ahead without one.
  if (GdkDisplay* display = gdk_display_get_default()) {
    context.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  }
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  g_app_info_launch_uris_async(app, &uris, context.get(), nullptr, on_launched, g_strdup(what.c_str()));
}

}  // namespace

// Flatpak puts this file at the root of its sandboxes, so its presence is the whole test.
bool running_sandboxed() { return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS); }

void open_uri_with_desktop(const std::string& uri) {
  if (running_sandboxed()) {
    portal_open_uri(uri);
    return;
  }
  GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  // An address beginning with "tel:" is looked up as "tel". One without a valid scheme gives a
  // null scheme and so no handler, and takes the same portal route as a scheme with no handler.
  GObjectPtr<GAppInfo> app(scheme ? g_app_info_get_default_for_uri_scheme(scheme.get()) : nullptr);
  if (!app) {
    log::info("desktop", "no handler for ", scheme ? scheme.get() : "?", ": here; asking the desktop portal");
    portal_open_uri(uri);
    return;
  }
  launch(app.get(), uri, uri);
}

void open_file_with_desktop(const std::string& path) {
  if (running_sandboxed()) {
    portal_open_file(path);
    return;
  }
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GErrorPtr error;
  // On a null result GIO sets the error, which the log line below reads.
  GObjectPtr<GAppInfo> app(g_file_query_default_handler(file.get(), nullptr, error.out()));
  if (!app) {
    log::info("desktop", "no application here opens ", path, " (", error->message, "); asking the desktop portal");
    portal_open_file(path);
    return;
  }
  GCharPtr uri(g_file_get_uri(file.get()));
  launch(app.get(), uri.get(), path);
}

}  // namespace orv::gtk
