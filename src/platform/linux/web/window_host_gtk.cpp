/*
 * Keeps one record per window label and turns calls by label into GTK and WebKit calls on that
 * record's widgets. create() builds the window and its view, lets the observers and the browsing
 * policy attach, and only then loads the address. GTK's signals come back through static handlers,
 * which work from the label stored on the widget. A close asked for by the user or the page goes
 * through request_close(), where the routing decides whether destroy() runs.
 */
#include "platform/linux/web/window_host_gtk.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <utility>

#include "core/log.h"
#include "platform/linux/web/browsing_view_gtk.h"

namespace orv::gtk {

// The record owns neither widget: dropping it would leave the window on screen, so destroy() and
// the destructor call gtk_widget_destroy() themselves. `view` is a child of `window` and goes with
// it.
struct GtkWindowHost::Window {
  WindowRow row;
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool minimized = false;
};

namespace {

constexpr const char* kLabelKey = "orv-label";

std::string label_of(gpointer object) {
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(object), kLabelKey));
  return label ? label : "";
}

}  // namespace

std::string window_label(WebKitWebView* view) { return label_of(view); }

std::string document_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return "";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "";
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && host && *host) {
    origin = std::string(scheme) + "://" + host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  } else {
    origin = "null";
  }
  g_uri_unref(parsed);
  return origin;
}

GtkWindowHost::GtkWindowHost(WindowHostSettings settings, const WebProfiles& profiles, BrowsingView& browsing,
                             std::vector<ViewObserver*> observers, UiExecutor& ui)
    : settings_(std::move(settings)),
      profiles_(profiles),
      browsing_(browsing),
      observers_(std::move(observers)),
      ui_(ui) {
  if (!settings_.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(settings_.icon_png.data()),
                                settings_.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader, so a reference of the host's own keeps it past the
      // loader's release. If the bytes do not decode, `icon_` stays null and windows are made
      // without an icon.
      icon_ = static_cast<GdkPixbuf*>(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    }
    g_object_unref(loader);
  }
}

GtkWindowHost::~GtkWindowHost() {
  // detach() runs while the view still exists, and its disconnecting keeps gtk_widget_destroy()
  // from calling back into a host that is going away.
  for (auto& [label, w] : windows_) {
    detach(*w);
    gtk_widget_destroy(w->window);
  }
  windows_.clear();
  if (icon_) g_object_unref(icon_);
}

GtkWindowHost::Window* GtkWindowHost::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> GtkWindowHost::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

WebKitWebView* GtkWindowHost::view(std::string_view label) const {
  const Window* w = find(label);
  return w ? w->view : nullptr;
}

GtkWindow* GtkWindowHost::gtk_window(std::string_view label) const {
  const Window* w = find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

GtkWindowHost::Window* GtkWindowHost::create(const WindowRow& row, const std::string& uri) {
  if (find(row.label)) return nullptr;

  auto w = std::make_unique<Window>();
  w->row = row;
  const std::string label(row.label);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", profiles_.for_kind(row.kind), nullptr));
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Both widgets carry the label, since "delete-event" hands over the window and "close" the view.
  // Each has its own copy, freed with it.
  g_object_set_data_full(G_OBJECT(w->window), kLabelKey, g_strdup(label.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(w->view), kLabelKey, g_strdup(label.c_str()), g_free);
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(row.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), row.width, row.height);
  GdkGeometry hints{};
  hints.min_width = row.min_width;
  hints.min_height = row.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(w->window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(w->window), TRUE);
  if (icon_) gtk_window_set_icon(GTK_WINDOW(w->window), icon_);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  // In this order: the bridge's script comes before the browsing view's page
  // script, which relies on it.
  for (ViewObserver* observer : observers_) observer->view_created(row, w->view);
  if (row.kind == WindowKind::BrowsingView) browsing_.attach(w->view);

  // Disconnected in detach().
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), this);

  Window* raw = w.get();
  // The record is in the map before the window is shown, because on_window_state() looks it up by
  // label. `raw` stays valid: the move hands over the pointer, not the Window itself.
  windows_.emplace(label, std::move(w));
  webkit_web_view_load_uri(raw->view, uri.c_str());
  gtk_widget_show_all(raw->window);
  gtk_window_present(GTK_WINDOW(raw->window));
  log::info("window", "created ", label, " on ", uri);
  return raw;
}

void GtkWindowHost::detach(Window& w) {
  for (ViewObserver* observer : observers_) observer->view_closing(w.row, w.view);
  if (w.row.kind == WindowKind::BrowsingView) browsing_.detach(w.view);
  // Matches by data pointer, so it removes the handlers create() connected with `this` and leaves
  // those with other data alone.
  g_signal_handlers_disconnect_by_data(w.window, this);
  g_signal_handlers_disconnect_by_data(w.view, this);
}

void GtkWindowHost::destroy(std::string_view label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The record leaves the map before the teardown, so a lookup of this label meanwhile finds no
  // window and a nested destroy() returns early.
  std::unique_ptr<Window> w = std::move(it->second);
  windows_.erase(it);
  detach(*w);
  gtk_widget_destroy(w->window);
  log::info("window", "closed ", w->row.label);
}

void GtkWindowHost::create_operator_app() { create(the_row(WindowKind::OperatorApp), settings_.operator_url); }

bool GtkWindowHost::exists(std::string_view label) const { return find(label) != nullptr; }

// A window that exists is shown and focused, but neither reloaded nor un-minimised. A label that
// is not in the table, or whose row is of another kind, opens nothing.
void GtkWindowHost::open_local(std::string_view label) {
  if (exists(label)) {
    show(label);
    focus(label);
    return;
  }
  const auto row = window_row(label);
  if (!row || row->kind != WindowKind::LocalPage) return;
  create(*row, "orvaneos://localhost" + std::string(row->page));
}

void GtkWindowHost::show(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_show(w->window);
}

void GtkWindowHost::hide(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_hide(w->window);
}

void GtkWindowHost::focus(std::string_view label) {
  Window* w = find(label);
  // Focusing never un-minimises: a minimised window cannot take the focus.
  if (!w || w->minimized || !gtk_widget_get_visible(w->window)) return;
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
}

void GtkWindowHost::unminimize(std::string_view label) {
  if (Window* w = find(label)) {
    gtk_window_deiconify(GTK_WINDOW(w->window));
    // Cleared at once, not when the state event arrives, so a focus() called right after is not
    // turned away.
    w->minimized = false;
  }
}

// GTK's visible flag means shown rather than hidden, so a minimised or covered window still counts
// as visible.
bool GtkWindowHost::is_visible(std::string_view label) const {
  const Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool GtkWindowHost::is_focused(std::string_view label) const {
  const Window* w = find(label);
  return w && gtk_window_is_active(GTK_WINDOW(w->window));
}

bool GtkWindowHost::is_minimized(std::string_view label) const {
  const Window* w = find(label);
  return w && w->minimized;
}

bool GtkWindowHost::is_fullscreen(std::string_view label) const {
  const Window* w = find(label);
  return w && w->fullscreen;
}

// Only asks the window manager; is_fullscreen() changes once on_window_state() hears of the
// result.
void GtkWindowHost::set_fullscreen(std::string_view label, bool on) {
  Window* w = find(label);
  if (!w) return;
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(w->window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(w->window));
  }
}

void GtkWindowHost::request_close(std::string_view label) {
  if (!exists(label)) return;
  // destroy() looks the label up again, so nothing happens if the window went while the routing
  // was deciding.
  if (routing_.on_close_requested(label)) destroy(label);
}

Status GtkWindowHost::eval(std::string_view label, std::string_view script) {
  Window* w = find(label);
  if (!w) return Error{"window not found: " + std::string(label)};
  // The length is passed, so `script` need not end in NUL. With no callback, an ok status means
  // the script was handed to the engine, not that it ran without error.
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return ok_status();
}

Status GtkWindowHost::navigate(std::string_view label, std::string_view url) {
  Window* w = find(label);
  if (!w) return Error{"window not found: " + std::string(label)};
  webkit_web_view_load_uri(w->view, std::string(url).c_str());
  return ok_status();
}

Status GtkWindowHost::create_browser_view(BrowserViewSetup browser_view) {
  const WindowRow& row = the_row(WindowKind::BrowsingView);
  // Checked before prepare(), so a second call leaves the setup of the existing view untouched.
  if (exists(row.label)) return Error{"window already exists: " + std::string(row.label)};
  // Copied first, as `browser_view` is moved from next. prepare() has to come before create(),
  // which attaches the browsing policy to the new view.
  const std::string url = browser_view.url;
  browsing_.prepare(std::move(browser_view));
  if (!create(row, url)) return Error{"could not create the browsing view"};
  return ok_status();
}

gboolean GtkWindowHost::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  host->request_close(label_of(widget));
  return TRUE;  // the routing decided; a window that may close is destroyed there
}

// The task holds a copy of the label because the view may be gone when it runs; request_close()
// then checks that the window still exists.
void GtkWindowHost::on_view_close(WebKitWebView* view, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  // Not inside the view's own signal: the view may be destroyed by the close.
  host->ui_.post(host->lifetime_.guard([host, label = label_of(view)] { host->request_close(label); }));
}

gboolean GtkWindowHost::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  if (Window* w = host->find(label_of(widget))) {
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  // FALSE lets GTK's further handlers see the event too.
  return FALSE;
}

// The engine also reports a load as finished after it failed, so this log line is no proof of
// success.
void GtkWindowHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) log::info("window", label_of(view), " loaded ", webkit_web_view_get_uri(view));
}

}  // namespace orv::gtk
