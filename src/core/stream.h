// Byte streams between this program and its children, or two of its own
// threads: one owned end of a pipe, read with a deadline, waited on two at a
// time, written whole. Declared here in the program's own terms, implemented
// once per system (src/platform/posix: a file descriptor; src/platform/windows:
// a named pipe's handle with overlapped reads, since an anonymous pipe cannot
// be waited on with a deadline there).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace orv {

// When a wait gives up; nothing: never.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// One end of a pipe, closed when it goes out of scope. Any thread; one object
// is used by one thread at a time. Moves, never copies.
class Stream {
 public:
  // What one read gave: bytes (size of them at the start of the buffer), the
  // end of the stream (the writing end is closed), the deadline, or the
  // operating system's error.
  enum class Status { Data, End, TimedOut, Failed };
  struct ReadResult {
    Status status = Status::End;
    size_t size = 0;
    std::error_code error{};
  };

  Stream();  // holds nothing
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  explicit operator bool() const { return state_ != nullptr; }

  // Waits until there is something to read (bytes or the end), or until the
  // deadline, then reads at most into.size() bytes. A deadline already past
  // still takes what is there without waiting; TimedOut leaves the stream as
  // it was, so reading can go on. End comes again on every later read. A
  // stream holding nothing fails with bad_file_descriptor, an empty buffer
  // with invalid_argument.
  ReadResult read(std::span<char> into, Deadline deadline = std::nullopt);

  // Writes all of bytes, waiting while the reader is behind. A reader that
  // has gone is std::errc::broken_pipe and never a signal. The error is the
  // operating system's, with what was written before it lost.
  [[nodiscard]] std::error_code write_all(std::string_view bytes);

  // Closes the end now; nothing, or the system's error (the end is closed
  // either way). Nothing happens for a stream holding nothing.
  std::error_code close();

  // The system's handle and what goes with it, defined by each
  // implementation: only src/platform makes or opens one.
  struct State;
  explicit Stream(std::unique_ptr<State> state);
  State* state() const { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

struct Pipe {
  Stream read;  // what is written to `write` comes out here
  Stream write;
};

// A new pipe whose ends this program keeps (children inherit neither).
// The error is the operating system's text.
Result<Pipe> make_pipe();

// Which of two streams has something to read (bytes or the end) now.
struct Readable {
  bool first = false;
  bool second = false;
  std::error_code error{};  // the wait itself failed
  bool any() const { return first || second; }
};

// Waits until at least one of the streams has something to read, or until
// the deadline (then neither is set). A stream holding nothing is left out;
// with both empty it returns at once. The read that follows a stream found
// readable does not wait. Any thread; each stream is used by this thread only
// while it waits.
Readable wait_readable(Stream& first, Stream& second, Deadline deadline = std::nullopt);

}  // namespace orv
