/*
 * Serves a Unix socket on which each connection sends JSON requests, one per line, and gets one
 * JSON line back for each. Every connection has a Client that runs a loop: read_next() starts a
 * read, on_line() receives it, handle() acts and replies, and read_next() is called again. An
 * evaluation breaks out of that straight path, since its reply and the next read come later, from
 * either the script's completion or a timer. A Client never has more than one read or evaluation
 * under way, and its lifetime rests on that.
 */
#include "platform/linux/automation/automation.h"

#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include "core/json.h"
#include "core/log.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/web/page_recovery_gtk.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {
namespace {

// Created in on_incoming() and deleted in on_line() when a read yields no line. It owns a
// reference to `connection` and to `in`; `out` belongs to the connection and must not be released.
// `recovery` may be null.
struct Client {
  GtkWindowHost* windows;
  const PageRecovery* recovery;
  GSocketConnection* connection;
  GDataInputStream* in;
  GOutputStream* out;
};

void read_next(Client* client);

// Newlines inside strings are escaped by dump(), so an answer stays on one line. The write blocks
// until all of it is handed over, and its errors are ignored.
void reply(Client* client, const Json& answer) {
  const std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  g_output_stream_write_all(client->out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

Json window_list(GtkWindowHost& windows) {
  Json list = Json::array();
  for (const std::string& label : windows.labels()) {
    GtkWindow* w = windows.gtk_window(label);
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    // Both the title and the address can be null, for instance before anything is loaded; they are
    // reported as "".
    const char* uri = webkit_web_view_get_uri(windows.view(label));
    list.push_back({{"label", label},
                    {"title", gtk_window_get_title(w) ? gtk_window_get_title(w) : ""},
                    {"uri", uri ? uri : ""},
                    {"visible", windows.is_visible(label)},
                    {"focused", windows.is_focused(label)},
                    {"minimized", windows.is_minimized(label)},
                    {"fullscreen", windows.is_fullscreen(label)},
                    {"x", x},
                    {"y", y},
                    {"width", width},
                    {"height", height}});
  }
  return list;
}

// An evaluation answers once: with its value, or with a time-out when the
// engine drops it (a document replaced mid-evaluation never calls back).
struct PendingEval {
  // Valid only until the answer is sent. No read is pending before that, so nothing can delete the
  // client; after it, the next read may, and the later callback must not touch this pointer.
  Client* client;
  bool answered = false;
  // Whichever callback comes second frees the object, so both must release exactly once, also when
  // they have nothing to answer.
  int refs = 2;  // the timer and the engine's callback
};

void release(PendingEval* pending) {
  if (--pending->refs == 0) delete pending;
}

// The timer is not cancelled when the script finishes first. With a limit of 30 seconds and a
// script that takes 1, it still fires at 30, finds `answered` set and only drops its reference.
gboolean on_eval_timeout(gpointer data) {
  auto* pending = static_cast<PendingEval*>(data);
  if (!pending->answered) {
    pending->answered = true;
    reply(pending->client, {{"ok", false}, {"error", "evaluation timed out"}});
    read_next(pending->client);
  }
  release(pending);
  return G_SOURCE_REMOVE;
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingEval*>(data);
  GErrorPtr error;
  // Called even after a time-out, because it hands over the value or error, which has to be
  // released here.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  if (!pending->answered) {
    pending->answered = true;
    Client* client = pending->client;
    if (!value) {
      reply(client, {{"ok", false}, {"error", error ? error->message : "evaluation failed"}});
    } else {
      Result<Json> v = Json();
      // The wrapper in handle() returns either JSON text or undefined. For undefined this branch
      // is skipped and `v` stays null, so the reply is a successful null value.
      if (jsc_value_is_string(value)) {
        gchar* json = jsc_value_to_string(value);
        if (json) v = parse_json(json);
        g_free(json);
      }
      if (v) {
        reply(client, {{"ok", true}, {"value", *v}});
      } else {
        reply(client, {{"ok", false}, {"error", "the script's value is not readable JSON: " + v.error()}});
      }
    }
    read_next(client);
  }
  if (value) g_object_unref(value);
  release(pending);
}

void handle(Client* client, const std::string& line) {
  const Json request = parse_json(line).value_or(Json());
  // A line that is no JSON object gets an empty op and ends in "unknown op". The other branches
  // are thus reached only with an object, which request.value() requires.
  const std::string op = request.is_object() ? request.value("op", "") : "";
  GtkWindowHost& windows = *client->windows;
  if (op == "windows") {
    reply(client, {{"ok", true}, {"value", window_list(windows)}});
  } else if (op == "close") {
    windows.request_close(request.value("label", ""));
    reply(client, {{"ok", true}, {"value", nullptr}});
  } else if (op == "notice") {
    // Null when no recovery is being watched or the window shows no notice; both count as success.
    const auto shown = client->recovery ? client->recovery->notice(request.value("label", "")) : std::nullopt;
    reply(
        client,
        {{"ok", true},
         {"value",
          shown ? Json{{"text", shown->text}, {"button", shown->button}, {"x", shown->button_x}, {"y", shown->button_y}}
                : Json()}});
  } else if (op == "load") {
    // The shell's own load of an address, as when it opens a window on it.
    const Status loaded = windows.navigate(request.value("label", ""), request.value("url", ""));
    reply(client, loaded ? Json{{"ok", true}, {"value", nullptr}} : Json{{"ok", false}, {"error", loaded.error()}});
  } else if (op == "eval") {
    WebKitWebView* view = windows.view(request.value("label", ""));
    if (!view) {
      reply(client, {{"ok", false}, {"error", "no such window"}});
    } else {
      // Stringified in the page: values crossing from the web process lose
      // their key order otherwise.
      const std::string script = "const __v = await (async () => {\n" + request.value("script", "") +
                                 "\n})(); return __v === undefined ? undefined : JSON.stringify(__v);";
      // Starts with two references, one for each of the two callbacks registered below.
      auto* pending = new PendingEval{client};
      const guint seconds = request.value("timeout", 30u);
      g_timeout_add_seconds(seconds, on_eval_timeout, pending);
      webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                     on_eval_done, pending);
      return;  // answered when the script settles
    }
  } else {
    reply(client, {{"ok", false}, {"error", "unknown op"}});
  }
  read_next(client);
}

// A null line means end of input or a failed read, and ends the connection. Deleting the client is
// sound here because this read was its only outstanding operation.
void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* client = static_cast<Client*>(data);
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (!line) {
    g_object_unref(client->in);
    g_object_unref(client->connection);
    delete client;
    return;
  }
  const std::string text(line, length);
  g_free(line);
  handle(client, text);
}

// Must be called once per answered request: a stream allows only one pending operation. Lines sent
// ahead wait until the current request is answered.
void read_next(Client* client) {
  g_data_input_stream_read_line_async(client->in, G_PRIORITY_DEFAULT, nullptr, on_line, client);
}

}  // namespace

// Removes any file left at the path first, since binding to an existing one fails. When listening
// fails, `service_` goes back to null, which listening() and the destructor rely on.
Automation::Automation(GtkWindowHost& windows, std::string socket_path)
    : windows_(windows), path_(std::move(socket_path)) {
  ::unlink(path_.c_str());
  service_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path_.c_str());
  GErrorPtr error;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out())) {
    log::error("automation", "cannot listen on ", path_, ": ", error->message);
    g_object_unref(service_);
    service_ = nullptr;
  } else {
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
    log::info("automation", "listening on ", path_);
  }
  g_object_unref(address);
}

Automation::~Automation() {
  if (service_) {
    // The handler holds `this`, so it is disconnected before the service is stopped and released.
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_service_stop(service_);
    g_object_unref(service_);
    ::unlink(path_.c_str());
  }
}

gboolean Automation::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto* automation = static_cast<Automation*>(self);
  // The signal only lends the connection; without a reference of its own the client would lose it
  // once this handler returns. `recovery_` is copied now, so setting it later does not reach this
  // client.
  auto* client = new Client{&automation->windows_, automation->recovery_, G_SOCKET_CONNECTION(g_object_ref(connection)),
                            nullptr, nullptr};
  client->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  client->out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  read_next(client);
  return TRUE;
}

}  // namespace orv::gtk
