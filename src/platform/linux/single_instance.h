// One running instance per user session. The first process takes an exclusive
// flock on "<app id>.lock" and listens on the Unix socket "<app id>.sock",
// both in $XDG_RUNTIME_DIR (else a private folder under /tmp). A later start
// finds the lock taken, sends its arguments and working directory to the
// socket as one JSON line and ends; the line carries the activation token
// the desktop started it with, so the running instance may raise its window. The kernel drops the lock with its holder,
// so files left by a killed instance never block the next start: whoever
// takes the lock replaces the socket.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/fd.h"
#include "core/json.h"
#include "core/result.h"

namespace orv::gtk {

class SingleInstance {
 public:
  enum class Role { Running, HandedOver };

  explicit SingleInstance(std::string app_id) : app_id_(std::move(app_id)) {}
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Main thread, before any window or display connection. HandedOver: another
  // instance has the message and this process should end with status 0.
  // `connect_wait` bounds the wait for an instance that holds the lock but is
  // not listening yet because it is still starting; after it this process runs
  // unguarded rather than not at all.
  Result<Role> claim(const std::vector<std::string>& args,
                     std::chrono::milliseconds connect_wait = std::chrono::milliseconds(3000));

  // The running instance, once the GLib main context exists: from here on each
  // hand-over message (a JSON object) reaches `on_message` on the UI thread.
  // Messages sent before this call wait in the socket's queue.
  void listen(std::function<void(const Json& message)> on_message);

  // The activation token a hand-over message carries; "" when none.
  static std::string activation_token(const Json& message);

 private:
  struct Client;
  static gboolean on_incoming(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_client_data(gint fd, GIOCondition condition, gpointer client);

  std::string app_id_;
  UniqueFd lock_fd_;
  UniqueFd listen_fd_;
  unsigned watch_ = 0;
  std::function<void(const Json&)> on_message_;
};

}  // namespace orv::gtk
