/*
 * Holds one mutex across both the closed check and the broadcast, so close() cannot slip in
 * between. The mutex is not recursive: a sink must not call back into the same gate while
 * broadcasting.
 */
#include "harness_term/output_gate.h"

#include "lib/events.h"

namespace orv {

bool OutputGate::emit(EventSink& events, std::string_view name, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  return events.emit(name, payload);
}

bool OutputGate::emit_bytes(EventSink& events, std::string_view name, std::span<const unsigned char> bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  return events.emit_bytes(name, bytes);
}

void OutputGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool OutputGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace orv
