// Native code reaching pages without being called: an event is a name and one
// JSON payload, delivered to every window whose current document listens to it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/json.h"

namespace orv {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread. Returns false when the event could not be handed over.
  virtual bool emit(std::string_view name, const Json& payload) = 0;

  // Any thread. The same event for one window only: it reaches that window's
  // document when it listens and may, and no other window. Sinks that reach
  // no windows hand nothing over.
  virtual bool emit_to(std::string_view window, std::string_view name, const Json& payload) {
    (void)window, (void)name, (void)payload;
    return false;
  }

  // Any thread. An event whose payload is a JSON array of byte values. Sinks
  // that reach pages may carry the bytes more cheaply than as JSON text, and
  // hand them to listeners as a typed array of the same values.
  virtual bool emit_bytes(std::string_view name, std::span<const unsigned char> bytes) {
    Json array = Json::array();
    for (const unsigned char b : bytes) array.push_back(static_cast<unsigned>(b));
    return emit(name, array);
  }

  // UI thread. The current document of `window` called listen (`listening`
  // true) or unlisten for `event`, and the grants allowed it: sinks that
  // deliver only where a page listens keep count.
  virtual void note_listening(std::string_view window, std::string_view event, bool listening) {
    (void)window, (void)event, (void)listening;
  }

  // Any thread. Bytes of byte events handed over and not yet taken by the
  // pages: a producer that can wait (a terminal's reader) holds back while
  // this is high.
  virtual size_t backlog() const { return 0; }
};

}  // namespace orv
