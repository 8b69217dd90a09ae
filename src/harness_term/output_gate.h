// What lets a terminal's reader announce output only while its session is
// wanted.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>

#include "core/json.h"

namespace orv {

class EventSink;

// Lets a reader broadcast until its session is closed on purpose. Closing waits
// for a broadcast in progress, so nothing of the session is announced once
// close() has returned. Any thread.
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
// is above the limit, it reads nothing, looking for the wake-up every
// poll_ms, for at most max_hold_ms per piece. Every terminal back end's
// reader paces itself by these.
//
// Output on its way holds memory in the page (its web process grew by about
// 250 MB during a 64 MB stream at 2 MB, 110 MB at 512 KB) and queues in front
// of the next echo of a key; a figure too small starves the emulator, which
// then draws more often per byte. So the limit depends on the user: `backlog`
// (some tens of milliseconds of a fast stream, enough to keep the page busy
// between the times it takes output) while nobody types, and the smaller
// `typing_backlog` for typing_ms after each key written to the session: then
// an echo waits behind a few frames of output at most, and a program printing
// some MB/s is still shown nearly as fast as it prints.
struct PumpLimits {
  size_t backlog = 512 * 1024;
  size_t typing_backlog = 128 * 1024;
  int typing_ms = 1000;
  int poll_ms = 2;
  int max_hold_ms = 1000;
};

}  // namespace orv
