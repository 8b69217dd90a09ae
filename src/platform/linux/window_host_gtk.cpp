#include "platform/linux/window_host_gtk.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "browser/browse_state.h"
#include "core/log.h"
#include "lib/facilities.h"
#include "lib/window_table.h"
#include "orvane/build_config.h"
#include "platform/linux/dialogs_gtk.h"

namespace orv::resources {
std::string_view bridge_js();
}

namespace orv::gtk {

struct GtkWindowHost::Window {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool minimized = false;
  // Listen calls of the current document per event name, less its unlisten
  // calls. Events go only where this is above zero.
  std::map<std::string, int, std::less<>> listening;
};

namespace {

constexpr const char* kLabelKey = "orv-label";

// Held by every page a byte event went to until that page has taken it; the
// last one out takes the event off the backlog.
class BacklogToken {
 public:
  BacklogToken(std::shared_ptr<std::atomic<size_t>> backlog, size_t bytes)
      : backlog_(std::move(backlog)), bytes_(bytes) {}
  ~BacklogToken() { *backlog_ -= bytes_; }
  BacklogToken(const BacklogToken&) = delete;
  BacklogToken& operator=(const BacklogToken&) = delete;

 private:
  std::shared_ptr<std::atomic<size_t>> backlog_;
  size_t bytes_;
};

// Gives an empty string for an object that carries no label.
std::string label_of(gpointer object) {
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(object), kLabelKey));
  return label ? label : "";
}

// Scheme, host and port of a document address: what the engine would send as
// its Origin.
std::string origin_of(const char* uri) {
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

void finish(WebKitURISchemeRequest* request, guint status, const std::string& body, const char* content_type,
            const std::string& allow_origin) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every caller may read its own answer, refusals included; the grants, not
  // CORS, decide what runs.
  if (!allow_origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

GtkWindowHost::GtkWindowHost(WindowHostSettings settings, const Grants& grants, const AssetTable& assets,
                             UiExecutor& ui)
    : settings_(std::move(settings)), grants_(grants), assets_(assets), ui_(ui) {
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (settings_.data_dir + "/data").c_str(),
                                      "base-cache-directory", (settings_.data_dir + "/cache").c_str(), nullptr);
  local_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);
  browse_context_.reset(webkit_web_context_new_ephemeral());

  webkit_web_context_register_uri_scheme(local_context_.get(), "orvaneos", on_asset_request, this, nullptr);
  for (WebKitWebContext* context : {local_context_.get(), browse_context_.get()}) {
    // Each context needs its own registrations; the browsing view's private
    // context gets the bridge only, never the local pages.
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  }
  WebKitSecurityManager* local_security = webkit_web_context_get_security_manager(local_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(local_security, "orvaneos");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(local_security, "orvaneos");
  // A local page calls with the local origin from whatever window holds it,
  // so only the shell may put one there: as a local scheme, a document of any
  // other scheme can neither frame a local page nor navigate to one. The
  // shell's own loads (a window opening on its page) are not affected. (The
  // browsing view's context serves no local pages; its policy refuses and
  // logs the scheme.)
  webkit_security_manager_register_uri_scheme_as_local(local_security, "orvaneos");
  g_signal_connect(browse_context_.get(), "download-started", G_CALLBACK(on_download), this);

  if (!settings_.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(settings_.icon_png.data()),
                                settings_.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      icon_ = static_cast<GdkPixbuf*>(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    }
    g_object_unref(loader);
  }
}

GtkWindowHost::~GtkWindowHost() {
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->window, this);
    g_signal_handlers_disconnect_by_data(w->view, this);
    gtk_widget_destroy(w->window);
  }
  windows_.clear();
  if (icon_) g_object_unref(icon_);
}

// Null for an unknown label, which most methods here turn into a no-op, a false or an Error.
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

std::string GtkWindowHost::document_origin(std::string_view label) const {
  const Window* w = find(label);
  return w ? origin_of(webkit_web_view_get_uri(w->view)) : "";
}

GtkWindowHost::Window* GtkWindowHost::create(std::string_view label, const std::string& uri, WebKitWebContext* context,
                                             std::string page_script) {
  const auto row = window_row(label);
  if (!row || find(label)) return nullptr;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge(resources::bridge_js());
  WebKitUserScript* bridge_script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_script_unref(bridge_script);
  if (!page_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);

  auto w = std::make_unique<Window>();
  w->label = std::string(label);
  w->view = view;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data_full(G_OBJECT(w->window), kLabelKey, g_strdup(w->label.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(w->label.c_str()), g_free);
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(row->title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), row->width, row->height);
  GdkGeometry hints{};
  hints.min_width = row->min_width;
  hints.min_height = row->min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(w->window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(w->window), TRUE);
  if (icon_) gtk_window_set_icon(GTK_WINDOW(w->window), icon_);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(view));

  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                     auto* host = static_cast<GtkWindowHost*>(self);
                     // A new document starts with no listeners; the old one's
                     // subscriptions end with it.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       const std::string label = label_of(v);
                       if (Window* w = host->find(label)) w->listening.clear();
                       // The browsing view's address moves when a document has
                       // replaced the old one, never earlier: until then the
                       // old document is the one acts would reach.
                       if (label == "browser-view") host->browse_commit(v);
                     }
                     if (event == WEBKIT_LOAD_FINISHED)
                       log::info("window", label_of(v), " loaded ", webkit_web_view_get_uri(v));
                   }),
                   this);
  if (label == "browser-view") {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_browse_load_failed), this);
  }

  Window* raw = w.get();
  windows_.emplace(w->label, std::move(w));
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show_all(raw->window);
  gtk_window_present(GTK_WINDOW(raw->window));
  log::info("window", "created ", label, " on ", uri);
  return raw;
}

void GtkWindowHost::destroy(std::string_view label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<Window> w = std::move(it->second);
  windows_.erase(it);
  g_signal_handlers_disconnect_by_data(w->window, this);
  g_signal_handlers_disconnect_by_data(w->view, this);
  gtk_widget_destroy(w->window);
  log::info("window", "closed ", w->label);
}

void GtkWindowHost::create_main() { create("main", settings_.operator_url, local_context_.get(), ""); }

bool GtkWindowHost::exists(std::string_view label) const { return find(label) != nullptr; }

void GtkWindowHost::open_local(std::string_view label) {
  if (exists(label)) {
    show(label);
    focus(label);
    return;
  }
  const auto row = window_row(label);
  if (!row || row->page.empty()) return;
  create(label, "orvaneos://localhost" + std::string(row->page), local_context_.get(), "");
}

void GtkWindowHost::show(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_show(w->window);
}

void GtkWindowHost::hide(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_hide(w->window);
}

// A hidden window is left alone as well, since presenting it would also show it.
void GtkWindowHost::focus(std::string_view label) {
  Window* w = find(label);
  // Focusing never un-minimises: a minimised window cannot take the focus.
  if (!w || w->minimized || !gtk_widget_get_visible(w->window)) return;
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
}

void GtkWindowHost::unminimize(std::string_view label) {
  if (Window* w = find(label)) {
    gtk_window_deiconify(GTK_WINDOW(w->window));
    // The state event arrives only later. Without clearing the flag now, a focus() called right
    // after this would still see a minimised window and return.
    w->minimized = false;
  }
}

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

// Only asks the window manager. The fullscreen flag changes when the state event arrives, so
// is_fullscreen() may still give the old answer right after this call.
void GtkWindowHost::set_fullscreen(std::string_view label, bool on) {
  Window* w = find(label);
  if (!w) return;
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(w->window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(w->window));
  }
}

// If the routing answers false, the window stays in the table and its widgets are kept.
void GtkWindowHost::request_close(std::string_view label) {
  if (!exists(label)) return;
  if (routing_.on_close_requested(label)) destroy(label);
}

Status GtkWindowHost::eval(std::string_view label, std::string_view script) {
  Window* w = find(label);
  if (!w) return Error{"window not found: " + std::string(label)};
  // The length is passed along, so the script needs no terminating zero. With no callback given,
  // success means only that the script was handed over; its result and any exception it throws are
  // not reported.
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return ok_status();
}

Status GtkWindowHost::navigate(std::string_view label, std::string_view url) {
  Window* w = find(label);
  if (!w) return Error{"window not found: " + std::string(label)};
  // WebKit needs a zero-terminated string, which a string_view doesn't promise. Success means the
  // load was requested, not that it worked.
  webkit_web_view_load_uri(w->view, std::string(url).c_str());
  return ok_status();
}

Status GtkWindowHost::create_browser_view(BrowserViewSpec browser_view) {
  if (exists("browser-view")) return Error{"window already exists: browser-view"};
  browse_policy_ = std::move(browser_view.allow_navigation);
  browse_committed_ = std::move(browser_view.committed);
  browse_shown_.clear();
  browse_restoring_ = false;
  browse_page_script_ = std::move(browser_view.page_script);
  if (!create("browser-view", browser_view.url, browse_context_.get(), browse_page_script_)) {
    return Error{"could not create the browsing view"};
  }
  return ok_status();
}

bool GtkWindowHost::emit(std::string_view name, const Json& payload) {
  std::string json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  ui_.post([this, name = std::string(name), json = std::move(json)] { deliver(name, json, nullptr); });
  return true;
}

bool GtkWindowHost::emit_to(std::string_view window, std::string_view name, const Json& payload) {
  std::string json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  ui_.post([this, window = std::string(window), name = std::string(name), json = std::move(json)] {
    deliver(name, json, nullptr, &window);
  });
  return true;
}

bool GtkWindowHost::emit_bytes(std::string_view name, std::span<const unsigned char> bytes) {
  // Each byte travels as one character (its own code point; 0 as U+0100, as
  // the engine's strings end at NUL) and the bridge turns the text back into
  // the byte values. Text output costs one byte per byte this way, against
  // three or four as JSON numbers, and no parsing in the page.
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 4);
  for (const unsigned char b : bytes) {
    if (b == 0) {
      text += "\xC4\x80";
    } else if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  // Every page call has a fixed cost, so bytes of the same event that arrive
  // while the previous ones still wait for the UI thread join them, up to a
  // size the engine does not keep around after the call. The order of one
  // producer's events is kept: each queued piece has its own delivery, run in
  // the order the pieces were queued.
  std::lock_guard lock(byte_queue_mutex_);
  *backlog_ += text.size();
  if (!byte_queue_.empty() && byte_queue_.back().first == name &&
      byte_queue_.back().second.size() + text.size() <= kByteEventMaxText) {
    byte_queue_.back().second += text;
    return true;
  }
  byte_queue_.emplace_back(std::string(name), std::move(text));
  ui_.post([this] {
    std::pair<std::string, std::string> piece;
    {
      std::lock_guard lock(byte_queue_mutex_);
      piece = std::move(byte_queue_.front());
      byte_queue_.pop_front();
    }
    deliver(piece.first, "", &piece.second);
  });
  return true;
}

void GtkWindowHost::deliver(const std::string& name, const std::string& payload_json, const std::string* bytes,
                            const std::string* only_window) {
  static constexpr char kBody[] = "window.__ORVANE_EMIT__ && window.__ORVANE_EMIT__(n, p, b)";
  // A byte event leaves the backlog once every page it went to has taken it.
  std::shared_ptr<void> token = bytes ? std::make_shared<BacklogToken>(backlog_, bytes->size()) : nullptr;
  for (const auto& [label, w] : windows_) {
    if (only_window && label != *only_window) continue;
    const auto subscribed = w->listening.find(name);
    if (subscribed == w->listening.end() || subscribed->second <= 0) continue;
    if (!grants_.allowed(facility::kListen, Caller{label, origin_of(webkit_web_view_get_uri(w->view))})) continue;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "n", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(payload_json.c_str()));
    // Arguments may only be strings, numbers and dictionaries: no bytes is 0.
    g_variant_builder_add(&args, "{sv}", "b", bytes ? g_variant_new_string(bytes->c_str()) : g_variant_new_int32(0));
    GAsyncReadyCallback on_done = nullptr;
    gpointer held = nullptr;
    if (token) {
      held = new std::shared_ptr<void>(token);
      on_done = +[](GObject* view, GAsyncResult* result, gpointer data) {
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        delete static_cast<std::shared_ptr<void>*>(data);
      };
    }
    webkit_web_view_call_async_javascript_function(w->view, kBody, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, on_done, held);
  }
}

void GtkWindowHost::note_listening(std::string_view window, std::string_view event, bool listening) {
  Window* w = find(window);
  if (!w) return;
  if (listening) {
    ++w->listening[std::string(event)];
  } else if (const auto it = w->listening.find(event); it != w->listening.end() && --it->second <= 0) {
    w->listening.erase(it);
  }
}

void GtkWindowHost::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string label = view ? label_of(view) : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  GCharPtr name_raw(g_uri_unescape_string(path && *path == '/' ? path + 1 : (path ? path : ""), nullptr));
  const std::string name = name_raw ? name_raw.get() : "";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);

  if (build::kTestHooks && name == "__echo") {
    // The bare engine round trip, without dispatch: the benchmarks' baseline.
    finish(request, 200, "null", "application/json", origin_header ? origin_header : "");
    return;
  }
  Caller caller{label, origin_header ? origin_header : ""};
  // Only a page's own fetch() sends POST with its Origin. Images, no-cors
  // requests and navigations carry no origin and are refused before anything runs.
  if (!method || std::string_view(method) != "POST") caller.origin.clear();

  const std::string body = read_body(request);

  const std::string allow_origin = origin_header ? origin_header : "";
  std::shared_ptr<WebKitURISchemeRequest> held(ref(request).release(), GObjectUnref{});
  if (!host->dispatcher_) {
    finish(request, 500, "the shell is not ready", "text/plain; charset=utf-8", allow_origin);
    return;
  }
  host->dispatcher_->dispatch_body(caller, name, body, [keep = held, allow_origin](const CommandResult& result) {
    if (result.ok()) {
      finish(keep.get(), 200, result.value().dump(-1, ' ', false, Json::error_handler_t::replace), "application/json",
             allow_origin);
    } else {
      finish(keep.get(), 400, result.error(), "text/plain; charset=utf-8", allow_origin);
    }
  });
}

void GtkWindowHost::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = host->assets_.serve(path && *path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The engine keeps each local document an origin of its own, as it does
  // file: pages, so a page's module scripts, always fetched with CORS, load
  // only when the local origin is allowed to read them; no other origin is.
  finish(request, 200, asset->bytes, asset->mime.c_str(), std::string(kLocalOrigin));
}

// Returning TRUE stops GTK's default handler, which would destroy the window without detach() and
// leave a stale table entry.
gboolean GtkWindowHost::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  host->request_close(label_of(widget));
  return TRUE;  // the routing decided; a window that may close is destroyed there
}

void GtkWindowHost::on_view_close(WebKitWebView* view, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  // Not inside the view's own signal: the view may be destroyed by the close.
  host->ui_.post([host, label = label_of(view)] { host->request_close(label); });
}

gboolean GtkWindowHost::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  if (Window* w = host->find(label_of(widget))) {
    // The event carries the complete new state as a bit mask, so both flags are recomputed each
    // time. FALSE lets GTK's other handlers see the event.
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  return FALSE;
}

gboolean GtkWindowHost::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  const std::string label = label_of(view);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // No page gets the engine's own boxes, which wait in a loop of their own:
  // prompt() answers null and leaving a page is never held up by a question.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return TRUE;
  // Only documents granted message boxes get them; for others alert() shows
  // nothing and confirm() answers false.
  if (!host->grants_.allowed(facility::kMessageBox, Caller{label, origin_of(webkit_web_view_get_uri(view))})) {
    return TRUE;
  }
  show_script_dialog(host->gtk_window(label), dialog);
  return TRUE;
}

// The browsing view's frames. WebKitGTK asks about the navigations of every
// frame alike and does not say whose they are; it does say which frame a
// response is for, and it reports loads, failures and commits of the main
// frame only. So:
// - a navigation to a web address goes ahead; the policy records it once the
//   main frame has committed its document (browse_commit), so neither a frame
//   of another site nor a response that replaces nothing (204, a refused
//   download) moves the address the consent gate looks at;
// - about:, data: and blob: go ahead too: sites use them for inline frames.
//   As the main document they may not stay: data: and blob: are refused at
//   their response, logged when that load fails; about:, which has no
//   response, is logged once committed and the page it displaced is put back;
// - anything else, the program's own schemes included, is refused and logged
//   whatever its frame.
gboolean GtkWindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        frame_document(uri ? uri : "") != FrameDocument::Web) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A response the view cannot show would become a download: refuse it.
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    host->ui_.post([host, target] { host->browse_open_in_view(target); });
    return TRUE;
  }
  if (frame_document(target) == FrameDocument::Refused) {
    if (host->browse_policy_) host->browse_policy_(target);  // refuses and logs it
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

void GtkWindowHost::browse_commit(WebKitWebView* view) {
  const char* raw = webkit_web_view_get_uri(view);
  const std::string uri = raw ? raw : "";
  if (browse_committed_) browse_committed_(uri);
  if (frame_document(uri) == FrameDocument::Web) {
    // The page put back after a refused document is no new navigation.
    const bool put_back = std::exchange(browse_restoring_, false) && uri == browse_shown_;
    browse_shown_ = uri;
    if (!put_back && browse_policy_) browse_policy_(uri);
    return;
  }
  if (browse_policy_) browse_policy_(uri);  // refuses and logs it
  if (browse_shown_.empty()) return;
  browse_restoring_ = true;
  // Not inside the engine's own signal.
  ui_.post([this] {
    WebKitWebView* v = this->view("browser-view");
    if (!v || !browse_restoring_) return;
    WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(v));
    if (back && browse_shown_ == webkit_back_forward_list_item_get_uri(back)) {
      webkit_web_view_go_back(v);  // the displaced page itself, where the engine kept it
    } else {
      webkit_web_view_load_uri(v, browse_shown_.c_str());
    }
  });
}

gboolean GtkWindowHost::on_browse_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                              gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  const std::string uri = failing_uri ? failing_uri : "";
  if (frame_document(uri) != FrameDocument::Embedded) return FALSE;
  // A data: or blob: main document refused at its response (or stopped by the
  // engine first): logged here, once; the page it would have replaced stays,
  // with no error page over it.
  if (host->browse_policy_) host->browse_policy_(uri);
  return TRUE;
}

void GtkWindowHost::browse_open_in_view(const std::string& target) {
  // A new window could only replace the view's main document, so only a web
  // address is loaded; anything else is refused and logged here.
  if (frame_document(target) != FrameDocument::Web) {
    if (browse_policy_) browse_policy_(target);
    return;
  }
  (void)navigate("browser-view", target);
}

GtkWidget* GtkWindowHost::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // window.open() with no address opens nothing.
  if (uri && *uri) host->ui_.post([host, target = std::string(uri)] { host->browse_open_in_view(target); });
  return nullptr;  // no new window ever escapes the view
}

void GtkWindowHost::on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

}  // namespace orv::gtk
