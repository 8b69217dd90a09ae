// System-wide shortcuts where the program may not grab keys (Wayland): the
// desktop portal's org.freedesktop.portal.GlobalShortcuts on the session bus.
// The program opens a portal session and asks for its shortcuts, each with an
// id, a description and the combination it would like; the desktop and the
// user decide which keys, if any, trigger them, and the portal reports each
// press as the Activated signal. Each portal call answers through a Request
// object whose Response signal carries the result, so the subscription to it
// comes before the call. A desktop without the portal's interface, or a user
// who declines, is logged once and the program runs without shortcuts.
// UI thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace orv::gtk {

class PortalShortcuts {
 public:
  struct Shortcut {
    std::string id;
    std::string description;
    std::string preferred_trigger;  // in the portal's syntax: "CTRL+SHIFT+v"
  };
  // The shortcut's id and the activation token the desktop gave with the
  // press ("" when none), to raise a window with.
  using OnActivated = std::function<void(const std::string& id, const std::string& activation_token)>;

  PortalShortcuts() = default;
  ~PortalShortcuts();
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // Starts binding; returns at once, the rest happens on the event loop.
  void start(std::vector<Shortcut> shortcuts, OnActivated on_activated);

 private:
  // The Request object a call made with `token` answers through.
  std::string request_path(const std::string& token) const;
  // Subscribes to the Response of the request at `path`; replaces the last.
  void await_response(const std::string& path, void (*on_response)(PortalShortcuts&, guint32, GVariant*));
  void create_session();
  void bind_shortcuts();
  void give_up(const std::string& why);

  static void on_version(GObject* source, GAsyncResult* result, gpointer self);
  static void on_call_done(GObject* source, GAsyncResult* result, gpointer self);
  static void on_response_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self);
  static void on_activated_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self);
  static void on_session_created(PortalShortcuts& self, guint32 code, GVariant* results);
  static void on_bound(PortalShortcuts& self, guint32 code, GVariant* results);

  std::vector<Shortcut> shortcuts_;
  OnActivated on_activated_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string session_handle_;
  unsigned response_subscription_ = 0;
  std::string awaited_path_;
  void (*on_response_)(PortalShortcuts&, guint32, GVariant*) = nullptr;
  unsigned activated_subscription_ = 0;
  unsigned token_counter_ = 0;
};

}  // namespace orv::gtk
