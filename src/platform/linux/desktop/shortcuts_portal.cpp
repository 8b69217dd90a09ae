/*
 * Drives the GlobalShortcuts portal as a chain of asynchronous D-Bus steps: start() asks for the
 * interface version, on_version() leads to a session, on_session_created() subscribes to presses
 * and binds the shortcuts, and on_bound() logs the keys. The session and the binding are each
 * answered twice, by a method reply that goes to on_call_done() and by a Response signal that
 * moves the chain on. The fields for the awaited response hold one request at a time. A failed
 * step ends the chain in give_up(), while presses arrive separately through on_activated_signal().
 */
#include "platform/linux/desktop/shortcuts_portal.h"

#include <unistd.h>

#include "core/log.h"
#include "platform/linux/gtk/gobject.h"

namespace orv::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// Stripping edits the message in place, so the remote error's name is fetched first and put back
// in front: "GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: No such method" becomes
// "org.freedesktop.DBus.Error.UnknownMethod: No such method".
std::string error_text(const GErrorPtr& error) {
  if (!error) return "unknown error";
  gchar* remote = g_dbus_error_get_remote_error(error.get());
  std::string text = error->message;
  if (remote) {
    g_dbus_error_strip_remote_error(error.get());
    text = std::string(remote) + ": " + error->message;
    g_free(remote);
  }
  return text;
}

// A cancelled call still gets its callback, but the object may be gone by then, so callbacks must
// test this before they touch `data`.
bool cancelled(const GErrorPtr& error) { return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Both callers handle code 0, success, before they come here.
std::string response_text(guint32 code) {
  return code == 1 ? "the user declined" : "the portal ended the request (" + std::to_string(code) + ")";
}

}  // namespace

// Cancelling makes outstanding calls end with G_IO_ERROR_CANCELLED, on which their callbacks
// return without using the object. The signal handlers hold `this` as well, so their subscriptions
// end before the bus reference is dropped. Both pointers are still null if start() was not called
// or had nothing to bind.
PortalShortcuts::~PortalShortcuts() {
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (bus_) {
    if (response_subscription_) g_dbus_connection_signal_unsubscribe(bus_, response_subscription_);
    if (activated_subscription_) g_dbus_connection_signal_unsubscribe(bus_, activated_subscription_);
    g_object_unref(bus_);
  }
}

// The list and the callback are stored first because bind_shortcuts() and on_activated_signal()
// read them from later callbacks. An empty list ends here, before the bus is touched.
void PortalShortcuts::start(std::vector<Shortcut> shortcuts, OnActivated on_activated) {
  shortcuts_ = std::move(shortcuts);
  on_activated_ = std::move(on_activated);
  if (shortcuts_.empty()) {
    log::info("shortcuts", "every global shortcut is switched off in the settings");
    return;
  }
  GErrorPtr error;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus_) {
    give_up("no session bus (" + error_text(error) + ")");
    return;
  }
  cancellable_ = g_cancellable_new();
  // The interface's version property answers only where the portal has it;
  // asking also starts a portal that is activatable but not running yet.
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                         -1, cancellable_, &PortalShortcuts::on_version, this);
}

void PortalShortcuts::give_up(const std::string& why) {
  log::warn("shortcuts", "global shortcuts are not available: ", why,
            "; the program runs without them (the desktop's own shortcut settings can start it instead)");
}

void PortalShortcuts::on_version(GObject* source, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (cancelled(error)) return;
  auto& self = *static_cast<PortalShortcuts*>(data);
  if (!reply) {
    self.give_up("the desktop portal has no " + std::string(kInterface) + " (" + error_text(error) + ")");
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The version is only logged, as 0 when the reply holds something other than a uint32; that a
  // reply came at all is what lets the chain go on.
  log::info("shortcuts", "desktop portal: ", kInterface, " version ",
            g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0u);
  g_variant_unref(value);
  g_variant_unref(reply);
  self.create_session();
}

// Works out the path before the call is made, so that the subscription can come first. With the
// unique name ":1.42" and the token "orvaneos_7_1" it is
// "/org/freedesktop/portal/desktop/request/1_42/orvaneos_7_1".
std::string PortalShortcuts::request_path(const std::string& token) const {
  // The unique name without its ':' and with '.' as '_'.
  std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Ending the previous subscription keeps a late Response to an older request from reaching the new
// handler. The path and handler are kept so that on_call_done() can compare the path and subscribe
// again with the same handler.
void PortalShortcuts::await_response(const std::string& path,
                                     void (*on_response)(PortalShortcuts&, guint32, GVariant*)) {
  if (response_subscription_) g_dbus_connection_signal_unsubscribe(bus_, response_subscription_);
  on_response_ = on_response;
  awaited_path_ = path;
  response_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &PortalShortcuts::on_response_signal, this, nullptr);
}

void PortalShortcuts::on_response_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                         GVariant* parameters, gpointer data) {
  auto& self = *static_cast<PortalShortcuts*>(data);
  guint32 code = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  // Cleared before the handler runs: on_session_created() goes on to bind_shortcuts(), which
  // stores a new subscription here, and clearing afterwards would lose its id.
  g_dbus_connection_signal_unsubscribe(self.bus_, self.response_subscription_);
  self.response_subscription_ = 0;
  // The handler only borrows `results`; the reference is released after it returns.
  if (auto handler = self.on_response_) handler(self, code, results);
  g_variant_unref(results);
}

// The call's reply names the Request object; a portal older than the
// handle_token convention may name another one than we listen on.
void PortalShortcuts::on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (cancelled(error)) return;
  auto& self = *static_cast<PortalShortcuts*>(data);
  if (!reply) {
    // A refused call leaves no request that could answer, so the wait ends with it.
    if (self.response_subscription_) g_dbus_connection_signal_unsubscribe(self.bus_, self.response_subscription_);
    self.response_subscription_ = 0;
    self.give_up("the desktop portal refused the request (" + error_text(error) + ")");
    return;
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // A subscription of 0 means the Response came before this reply; subscribing again would wait
  // for a signal that has already passed.
  if (self.response_subscription_ && handle != self.awaited_path_) self.await_response(handle, self.on_response_);
  // `handle` points into `reply`, so the reply is released last.
  g_variant_unref(reply);
}

// The counter gives each request its own token: in process 4321 the session uses "orvaneos_4321_1"
// and the binding "orvaneos_4321_2". The handle_token sent must be the one request_path() was
// given, or the Response comes on another path than the one subscribed to.
void PortalShortcuts::create_session() {
  const std::string token = "orvaneos_" + std::to_string(::getpid()) + "_" + std::to_string(++token_counter_);
  await_response(request_path(token), &PortalShortcuts::on_session_created);
  // g_variant_new() consumes the builder and the call takes over the floating variant, so neither
  // is freed here.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kInterface, "CreateSession",
                         g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         cancellable_, &PortalShortcuts::on_call_done, this);
}

void PortalShortcuts::on_session_created(PortalShortcuts& self, guint32 code, GVariant* results) {
  if (code != 0) {
    self.give_up("no shortcut session: " + response_text(code));
    return;
  }
  // A string in the interface's documentation, an object path in some portals.
  GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
  if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                 g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
    self.session_handle_ = g_variant_get_string(handle, nullptr);
  }
  if (handle) g_variant_unref(handle);
  // Covers a missing handle and one of another type as well as a malformed one. The path must be
  // valid because bind_shortcuts() packs it with the "o" format, which accepts nothing else.
  if (self.session_handle_.empty() || !g_variant_is_object_path(self.session_handle_.c_str())) {
    self.give_up("the portal's session has no handle");
    return;
  }
  log::info("shortcuts", "portal session ", self.session_handle_);
  // Subscribed before the shortcuts exist. The session is the first
  // argument, an object path, which GDBus's own argument match skips (it
  // compares strings only): the handler checks it.
  self.activated_subscription_ = g_dbus_connection_signal_subscribe(
      self.bus_, kPortalName, kInterface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &PortalShortcuts::on_activated_signal, &self, nullptr);
  self.bind_shortcuts();
}

// Sends one entry per shortcut, its id with a description and a preferred trigger. The same id
// comes back in on_bound() and with each press, which is how a press finds its action.
void PortalShortcuts::bind_shortcuts() {
  const std::string token = "orvaneos_" + std::to_string(::getpid()) + "_" + std::to_string(++token_counter_);
  await_response(request_path(token), &PortalShortcuts::on_bound);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& s : shortcuts_) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(s.preferred_trigger.c_str()));
    // Adding `properties` uses that builder up, so each shortcut starts a fresh one.
    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kInterface, "BindShortcuts",
                         g_variant_new("(oa(sa{sv})sa{sv})", session_handle_.c_str(), &list, "", &options),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         &PortalShortcuts::on_call_done, this);
}

// Only logs: no state depends on the list, and one that is missing is not treated as a failure.
void PortalShortcuts::on_bound(PortalShortcuts& self, guint32 code, GVariant* results) {
  if (code != 0) {
    self.give_up("binding the shortcuts: " + response_text(code));
    return;
  }
  GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!bound) {
    log::info("shortcuts", "the portal bound the shortcuts without saying to which keys");
    return;
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, bound);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  // `id` is borrowed, while `properties` is a new reference in each round. `trigger` points into
  // `properties`, so it is logged before the release.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const gchar* trigger = nullptr;
    if (!g_variant_lookup(properties, "trigger_description", "&s", &trigger)) trigger = nullptr;
    log::info("shortcuts", "registered ", id, " through the portal",
              trigger && *trigger ? std::string(" on ") + trigger : std::string(" without a key yet"));
    g_variant_unref(properties);
  }
  g_variant_unref(bound);
}

void PortalShortcuts::on_activated_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                          GVariant* parameters, gpointer data) {
  auto& self = *static_cast<PortalShortcuts*>(data);
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  guint64 timestamp = 0;
  GVariant* options = nullptr;
  // g_variant_get() requires a matching type, so a signal of another shape is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
  const gchar* token = nullptr;
  if (!g_variant_lookup(options, "activation_token", "&s", &token)) token = nullptr;
  // Copied before `options` is released, since `token` points into it. The release comes before
  // the session test so that the early return does not leak.
  const std::string shortcut = id;
  const std::string activation_token = token ? token : "";
  g_variant_unref(options);
  if (self.session_handle_ != session) return;
  log::info("shortcuts", "portal shortcut pressed: ", shortcut);
  if (self.on_activated_) self.on_activated_(shortcut, activation_token);
}

}  // namespace orv::gtk
