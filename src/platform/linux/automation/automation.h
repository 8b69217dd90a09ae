// The automation channel for end-to-end tests, built only with test hooks: a
// Unix socket (path from ORVANE_AUTOMATION_SOCKET) taking one JSON request per
// line and answering one JSON line:
//   {"op":"windows"}                         -> {"ok":true,"value":[{label, visible, focused, ...}]}
//   {"op":"eval","label":L,"script":S}      -> the value of S's body in L's page (promises awaited)
//   {"op":"close","label":L}                -> an ordinary close request
//   {"op":"load","label":L,"url":U}         -> the shell loads U in L (not a page's navigation)
#pragma once

#include <gio/gio.h>

#include <string>

namespace orv::gtk {

class GtkWindowHost;
class PageRecovery;

class Automation {
 public:
  Automation(GtkWindowHost& windows, std::string socket_path);
  ~Automation();
  bool listening() const { return service_ != nullptr; }
  // The windows' recovery, whose bars the channel reports. Set before the loop runs.
  void watch_recovery(const PageRecovery& recovery) { recovery_ = &recovery; }

 private:
  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject* source, gpointer self);

  GtkWindowHost& windows_;
  const PageRecovery* recovery_ = nullptr;
  std::string path_;
  GSocketService* service_ = nullptr;
};

}  // namespace orv::gtk
