// What lets a terminal's reader announce output only while its session is
// wanted.
#pragma once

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

}  // namespace orv
