// The input writer of a terminal session: what the user types or pastes waits
// here, in order, and a thread of the session's own writes it to the console
// as fast as the console takes it. So term_write returns at once whatever the
// foreground program does: a program that reads its input slowly, or never,
// holds up only this thread, never the thread that runs the commands.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "harness_term/recent_input.h"
#include "harness_term/terminal.h"

namespace orv {

// The most input that may wait for the console: far above any paste into a
// shell, and little memory. Beyond it input is refused, so a program that never
// reads cannot make the queue grow without end.
inline constexpr size_t kMaxWaitingInput = 4 * 1024 * 1024;

// The session's input queue and the thread that empties it into the console.
// push() is called by one thread at a time (under TermState's lock); close()
// and the destructor from any thread but the writer's own.
class InputWriter {
 public:
  // Starts the writer's thread on input, which must outlive this writer.
  // `typed`, when given, is noted for every push. Throws std::system_error when
  // no thread can be started.
  InputWriter(TermInput& input, std::shared_ptr<RecentInput> typed, size_t limit = kMaxWaitingInput);
  ~InputWriter();
  InputWriter(const InputWriter&) = delete;
  InputWriter& operator=(const InputWriter&) = delete;

  // Queues bytes behind what waits already and returns at once; the console
  // gets them in order. All or nothing:
  // - an interrupt byte in bytes drops everything still waiting, and what
  //   comes before the last interrupt in bytes, as a terminal's interrupt
  //   flushes the input nobody has read: the interrupt is what the console
  //   gets next (the console is told to drop what it holds unread as well,
  //   TermInput::discard_unread);
  // - input that would make more than the limit wait is refused whole, with a
  //   text that says so;
  // - a write to the console that failed after an earlier push returned is
  //   logged, and what waited then is dropped; this push then rejects with the
  //   system's text of that failure and queues nothing. It is reported once: the
  //   push after it is queued again.
  // After close() input is dropped.
  Status push(std::string_view bytes);

  // Stops the thread and drops what waits. A write waiting for the console
  // ends at once (TermInput::wake), so this never waits for the console to
  // take input, only for the thread to notice. Idempotent.
  void close();

  // Bytes queued that the console has not taken yet.
  size_t waiting() const;

 private:
  void run();

  TermInput& input_;
  std::shared_ptr<RecentInput> typed_;
  const size_t limit_;

  mutable std::mutex mutex_;
  std::condition_variable wanted_;  // input queued, or closed
  std::deque<std::string> queue_;
  size_t queued_ = 0;       // bytes in queue_
  size_t in_flight_ = 0;    // bytes of the piece being written not yet taken
  bool dropped_ = false;    // the piece being written was dropped by an interrupt
  bool interrupt_ = false;  // the front piece starts with an interrupt
  std::optional<std::string> failure_;
  bool closed_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace orv
