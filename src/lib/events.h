// Native code reaching pages without being called: an event is a name and one
// JSON payload, delivered to every window whose current document may listen.
#pragma once

#include <string_view>

#include "core/json.h"

namespace orv {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread. Returns false when the event could not be handed over.
  virtual bool emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace orv
