// The terminal back end: the user's login shell in a pseudo terminal, its
// input, its size, its output and its end. The platform implements it; the
// terminal commands use it through the terminal's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "harness_term/recent_input.h"
#include "harness_term/shell_env.h"

namespace orv {

class EventSink;

// The byte stream into a console's input, as the session's input writer
// (harness_term/input_writer.h) uses it from a thread of its own. That writer
// holds what the user typed or pasted, so a console that takes its input
// slowly, or not at all, never blocks the thread that called term_write.
class TermInput {
 public:
  virtual ~TermInput() = default;

  // Writes a prefix of bytes (which is not empty) and returns its length,
  // waiting until the console takes at least one byte. Returns 0 without
  // writing once wake() has been called since the last return (a wake-up
  // while nothing waits makes the next wait end at once). The error is the
  // system's text. The writer's thread only.
  virtual Result<size_t> write_some(std::string_view bytes) = 0;
  // Ends the wait of write_some promptly. Any thread.
  virtual void wake() = 0;
  // Drops the input the console holds and no program has read yet, where an
  // interrupt arriving there would drop it too; called just before an
  // interrupt (Ctrl+C) is written, so that it does not wait behind input a
  // program may never read. Best effort. The writer's thread only.
  virtual void discard_unread() {}
};

// Largest piece of output one "terminal://data" event carries.
inline constexpr size_t kTermReadBuffer = 8192;

// The interrupt key (Ctrl+C) as the input carries it.
inline constexpr char kInterruptByte = '\x03';

// An open shell in a pseudo terminal. Its output belongs to a reader thread of
// its own, which broadcasts "terminal://data" (a JSON array of byte values,
// at most kTermReadBuffer of them) and, when the output ends by itself,
// "terminal://exit" with null. The reader never outlives the session. Callers
// hold TermState::mutex, so one thread at a time; input() is used by the
// session's input writer, which stops before the session closes.
class TermSession {
 public:
  virtual ~TermSession() = default;

  // The shell's process id as reported when it started.
  virtual std::optional<uint32_t> process_id() const = 0;
  // The shell's input; as long as the session lives.
  virtual TermInput& input() = 0;
  // Sets the size in character cells (at least 1 by 1).
  virtual Status resize(uint16_t rows, uint16_t cols) = 0;
  // Ends the session on purpose: silences the reader first (it then announces
  // neither later output nor the end, so a replaced session's end never reads
  // as the end of its successor), ends the shell's whole process tree and
  // releases the console. Blocks until the tree is gone and the reader has
  // stopped. Idempotent; the destructor does it too.
  virtual void close() = 0;
};

struct TermOptions {
  uint16_t rows = 24;  // 0 is taken as 1
  uint16_t cols = 80;  // 0 is taken as 1
  // The shell: a path, or a name looked up in the PATH of env. Started as a
  // login shell with no arguments.
  std::string shell;
  std::filesystem::path working_dir;  // empty: the program's own
  EnvList env;                        // the shell's whole environment
  // When the user last typed into the session (noted by its input writer);
  // the reader keeps output shallow just after a key. Optional.
  std::shared_ptr<const RecentInput> typed;
};

// Opens terminal sessions. One per program, created by main; it outlives the
// terminal's state and every session it opened.
class TerminalBackend {
 public:
  virtual ~TerminalBackend() = default;

  // The user's login shell as the program's environment names it. Any thread.
  virtual std::string login_shell(const EnvList& program) const = 0;

  // Starts the shell in a pseudo terminal of the size, as the leader of a
  // session of its own with the terminal as its controlling terminal, and its
  // reader. Failures
  // read "openpty failed: ", "shell spawn failed: ", "pty reader failed: " or
  // "pty writer failed: " and the system's text; a failure leaves no process
  // behind. events must outlive the session. Any thread.
  virtual Result<std::unique_ptr<TermSession>> open(const TermOptions& options, EventSink& events) = 0;
};

}  // namespace orv
