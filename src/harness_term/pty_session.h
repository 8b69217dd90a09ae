// Terminal sessions on Linux: the user's login shell in a POSIX pseudo
// terminal, its output pumped to pages by a reader thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "harness_term/shell_env.h"
#include "harness_term/term_state.h"
#include "lib/events.h"

namespace orv {

// Largest piece of output one "terminal://data" event carries.
inline constexpr size_t kTermReadBuffer = 8192;

// Lets a reader broadcast until its session is closed on purpose. Closing waits
// for a broadcast in progress, so nothing of the session is announced once
// close() has returned.
class OutputGate {
 public:
  // Broadcasts unless closed. False when closed or the broadcast failed.
  bool emit(EventSink& events, std::string_view name, const Json& payload);
  bool emit_bytes(EventSink& events, std::string_view name, std::span<const unsigned char> bytes);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
};

// How the reader gives way to pages that are behind: while the sink's backlog
// is above `backlog` bytes, it reads nothing, looking for the wake-up every
// poll_ms, for at most max_hold_ms per piece. The default lets some tens of
// milliseconds of a fast stream be on their way while the pages catch up.
struct PumpLimits {
  size_t backlog = 2 * 1024 * 1024;
  int poll_ms = 4;
  int max_hold_ms = 1000;
};

// The reader loop: reads fd in pieces of at most kTermReadBuffer bytes and
// broadcasts each as "terminal://data" (a JSON array of byte values), until a
// read gives nothing or fails, a broadcast fails, the gate closes or wake_fd
// (ignored when negative) becomes readable; then "terminal://exit" with null,
// unless the gate is closed. Neither fd is closed here.
void pump_output(int fd, int wake_fd, OutputGate& gate, EventSink& events, const PumpLimits& limits = {});

struct PtyOptions {
  uint16_t rows = 24;  // 0 is taken as 1
  uint16_t cols = 80;  // 0 is taken as 1
  // The shell: a path, or a name looked up in the PATH of env. Started as a
  // login shell ("-" before the name in argv[0]) with no arguments.
  std::string shell;
  std::filesystem::path working_dir;  // empty: the program's own
  EnvList env;
};

// Opens a pseudo terminal of the size, starts the shell in it as session
// leader with the terminal as its controlling terminal, and starts the reader
// thread. Failures read "openpty failed: ", "shell spawn failed: ",
// "pty reader failed: " or "pty writer failed: " and the system's text; a
// failure leaves no process behind. events must outlive the session.
Result<std::unique_ptr<TermSession>> open_pty_session(const PtyOptions& options, EventSink& events);

// $SHELL of env when set, else the user's passwd entry, else /bin/sh.
std::string login_shell(const EnvList& env);

}  // namespace orv
