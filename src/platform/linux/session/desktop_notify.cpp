/*
 * Sends desktop notifications over D-Bus and runs an action's callback when the user picks it. A
 * message goes from notify_desktop to the one Notifier, which queues it until the session bus
 * connection arrives, then sends it to the notification server or, in a sandbox, to the portal.
 * The calls are asynchronous and their failures end in the log. Callbacks wait in actions_ under
 * the notification's id; signal handlers take that id from a D-Bus signal and pass it to invoke.
 */
#include "platform/linux/session/desktop_notify.h"

#include <gio/gio.h>

#include <map>
#include <utility>
#include <vector>

#include "core/log.h"
#include "orvane/build_config.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/session/desktop_open.h"

namespace orv::gtk {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInterface = "org.freedesktop.portal.Notification";
// The key of the one action: "default" is also what a click on the
// notification itself invokes.
constexpr const char* kActionKey = "default";

struct Message {
  std::string title;
  std::string body;
  std::optional<NotificationAction> action;
};

// The session bus and the actions of the notifications still shown, for as
// long as the program runs: never destroyed, so no exit handler touches a bus
// connection while other threads end.
class Notifier {
 public:
  static Notifier& instance() {
    static Notifier* notifier = new Notifier();
    return *notifier;
  }

  // Only the message that finds the queue empty requests the connection. Three calls before the
  // bus arrives make the queue 1, 2 and 3 long but start a single g_bus_get.
  void notify(Message message) {
    if (bus_) {
      send(std::move(message));
      return;
    }
    waiting_.push_back(std::move(message));
    if (waiting_.size() == 1) g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, this);
  }

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer self) {
    auto* notifier = static_cast<Notifier*>(self);
    GErrorPtr error;
    GDBusConnection* bus = g_bus_get_finish(result, error.out());
    // Emptied on failure too: notify makes a new request only when the queue grows from empty to
    // one, so leftovers would block every later attempt.
    std::vector<Message> waiting = std::exchange(notifier->waiting_, {});
    if (!bus) {
      log::warn("notify", "no session bus; ", waiting.size(), " notification(s) not shown: ", error->message);
      return;
    }
    // bus_ and sandboxed_ must be set before the queue is sent, since send picks the route by one
    // and both routes call through the other.
    notifier->bus_.reset(bus);
    notifier->sandboxed_ = running_sandboxed();
    // Subscribing comes before the first send, so an early click is not missed. The subscription
    // ids are dropped because the notifier outlives every signal.
    if (notifier->sandboxed_) {
      g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalInterface, "ActionInvoked", kPortalPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_portal_action, notifier, nullptr);
    } else {
      g_dbus_connection_signal_subscribe(bus, kServerName, kServerName, "ActionInvoked", kServerPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_server_action, notifier, nullptr);
      g_dbus_connection_signal_subscribe(bus, kServerName, kServerName, "NotificationClosed", kServerPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_server_closed, notifier, nullptr);
    }
    for (Message& message : waiting) notifier->send(std::move(message));
  }

  void send(Message message) {
    if (sandboxed_) {
      send_to_portal(std::move(message));
    } else {
      send_to_server(std::move(message));
    }
  }

  void send_to_server(Message message) {
    GVariantBuilder actions;
    // Keys and labels alternate: an action labelled "Open" gives ["default", "Open"], no action an
    // empty list.
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (message.action) {
      g_variant_builder_add(&actions, "s", kActionKey);
      g_variant_builder_add(&actions, "s", message.action->label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(build::kAppId));
    // g_variant_new copies the strings and uses up both builders, so the message can be moved from
    // afterwards. The 0 asks for a new notification instead of replacing one; -1 leaves the
    // display time to the server.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", build::kProductName, 0u, build::kAppId,
                                         message.title.c_str(), message.body.c_str(), &actions, &hints, -1);
    auto* pending = new Message(std::move(message));
    g_dbus_connection_call(bus_.get(), kServerName, kServerPath, kServerName, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_server_notified, pending);
  }

  // Owns the message passed as user data and frees it on either outcome. The server assigns the
  // id, so the callback can be filed only now, from the reply.
  static void on_server_notified(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Message> message(static_cast<Message*>(data));
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out());
    if (!reply) {
      log::warn("notify", "not shown (", message->title, "): ", error->message);
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    log::info("notify", "shown: ", message->title);
    // Id 7 is filed under "7", the same text the signal handlers build from the id they receive.
    if (message->action) instance().actions_[std::to_string(id)] = std::move(message->action->invoked);
  }

  static void on_server_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self) {
    // g_variant_get needs a value of the matching type, so a signal of another shape is dropped
    // first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    // The key is borrowed from parameters, which stay valid until this handler returns; invoke is
    // done with it by then.
    g_variant_get(parameters, "(u&s)", &id, &key);
    static_cast<Notifier*>(self)->invoke(std::to_string(id), key);
  }

  static void on_server_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Releases the callback of a notification that can no longer be clicked. Erasing an id without
    // an entry, such as one invoke has removed, does nothing.
    static_cast<Notifier*>(self)->actions_.erase(std::to_string(id));
  }

  // The program picks the id itself here, "orvane-1" first, so the callback can be filed before
  // the call is made.
  void send_to_portal(Message message) {
    const std::string id = "orvane-" + std::to_string(++portal_count_);
    GVariantBuilder notification;
    g_variant_builder_init(&notification, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&notification, "{sv}", "title", g_variant_new_string(message.title.c_str()));
    g_variant_builder_add(&notification, "{sv}", "body", g_variant_new_string(message.body.c_str()));
    if (message.action) {
      // The click on the notification and the button below name the same action, so both reach
      // invoke with the same key.
      g_variant_builder_add(&notification, "{sv}", "default-action", g_variant_new_string(kActionKey));
      GVariantBuilder button;
      g_variant_builder_init(&button, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&button, "{sv}", "label", g_variant_new_string(message.action->label.c_str()));
      g_variant_builder_add(&button, "{sv}", "action", g_variant_new_string(kActionKey));
      GVariantBuilder buttons;
      g_variant_builder_init(&buttons, G_VARIANT_TYPE("aa{sv}"));
      g_variant_builder_add_value(&buttons, g_variant_builder_end(&button));
      g_variant_builder_add(&notification, "{sv}", "buttons", g_variant_builder_end(&buttons));
      actions_[id] = std::move(message.action->invoked);
    }
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kPortalInterface, "AddNotification",
                           g_variant_new("(sa{sv})", id.c_str(), &notification), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, on_portal_notified, new std::string(message.title));
  }

  static void on_portal_notified(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> title(static_cast<std::string*>(data));
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out());
    if (!reply) {
      log::warn("notify", "not shown by the portal (", *title, "): ", error->message);
      return;
    }
    g_variant_unref(reply);
    log::info("notify", "shown through the portal: ", *title);
  }

  static void on_portal_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssav)"))) return;
    const gchar* id = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s@av)", &id, &key, nullptr);
    static_cast<Notifier*>(self)->invoke(id, key);
  }

  // Runs the callback filed under the id at most once. Other keys are ignored, and so are ids
  // without an entry, such as those of notifications sent without an action.
  void invoke(const std::string& id, const char* key) {
    if (g_strcmp0(key, kActionKey) != 0) return;
    const auto it = actions_.find(id);
    if (it == actions_.end()) return;
    // Once: the notification has done its job.
    std::function<void()> invoked = std::move(it->second);
    // Removed before the callback runs, since that may send another notification and so change the
    // map.
    actions_.erase(it);
    log::info("notify", "action picked on notification ", id);
    if (invoked) invoked();
  }

  // Null until on_bus succeeds; until then notify queues messages.
  GObjectPtr<GDBusConnection> bus_;
  bool sandboxed_ = false;
  std::vector<Message> waiting_;
  std::map<std::string, std::function<void()>> actions_;  // by notification id
  unsigned portal_count_ = 0;
};

}  // namespace

void notify_desktop(const std::string& title, const std::string& body, std::optional<NotificationAction> action) {
  Notifier::instance().notify({title, body, std::move(action)});
}

}  // namespace orv::gtk
