// One running instance per user session. The first process takes an exclusive
// flock on "<app id>.lock" and listens on the Unix socket "<app id>.sock",
// both in $XDG_RUNTIME_DIR (else a private folder under /tmp). A later start
// finds the lock taken, sends its arguments and working directory to the
// socket as one JSON line, waits for the running instance to answer that it
// has them, and ends; the line carries the activation token the desktop
// started it with, so the running instance may raise its window. The kernel
// drops the lock with its holder, so files left by a killed instance never
// block the next start: whoever takes the lock replaces the socket. A holder
// that lives but does not answer keeps the session's one instance: a later
// start never runs beside it.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/instance_handover.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/posix/fd.h"

namespace orv::gtk {

class SingleInstance {
 public:
  using Role = InstanceRole;
  static constexpr std::chrono::milliseconds kAnswerWait = kHandoverAnswerWait;

  explicit SingleInstance(std::string app_id) : app_id_(std::move(app_id)) {}
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Main thread, before any window or display connection. HandedOver: another
  // instance has the message and this process should end with status 0.
  // While the lock is held, the hand-over is tried until the holder answers
  // or `answer_wait` has passed (NotAnswering); a holder that ends meanwhile
  // leaves the lock to this process.
  Result<Role> claim(const std::vector<std::string>& args, std::chrono::milliseconds answer_wait = kAnswerWait);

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
