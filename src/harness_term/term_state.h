// The one open terminal session, if any.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace orv {

// An open shell in a pseudo terminal. Its output belongs to a reader thread of
// its own, which broadcasts "terminal://data" and, when the output ends by
// itself, "terminal://exit". Callers hold TermState::mutex.
class TermSession {
 public:
  virtual ~TermSession() = default;

  // The shell's process id as reported when it started.
  virtual std::optional<uint32_t> process_id() const = 0;
  // Writes all of bytes to the shell's input.
  virtual Status write(std::string_view bytes) = 0;
  // Sets the size in character cells (at least 1 by 1).
  virtual Status resize(uint16_t rows, uint16_t cols) = 0;
  // Ends the session on purpose: silences the reader first (it then announces
  // neither later output nor the end, so a replaced session's end never reads
  // as the end of its successor), ends the shell's whole process tree and
  // releases the console. Blocks until the tree is gone. Idempotent.
  virtual void close() = 0;
};

struct TermState {
  // Guards `session`. Session close holds it across the process-tree kill.
  std::mutex mutex;
  std::unique_ptr<TermSession> session;
};

// Session close: takes the session out and closes it, all under the lock, so a
// write arriving meanwhile waits. Nothing happens without a session. Any
// thread; on the UI thread it blocks it until the shell's tree has ended (the
// window-close routing of the terminal window calls it).
void close_session(TermState& state);

}  // namespace orv
