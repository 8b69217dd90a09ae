// Tells when the system reports the network back (the Network List
// Manager's connectivity events), so a window waiting to try its address
// again tries at once, as on Linux.
//
// UI thread only: made, called back and destroyed there (COM's single-
// threaded apartment of that thread delivers the events).
#pragma once

#include <functional>

#include "platform/windows/web/com_handler.h"

namespace orv::win {

class NetworkWatch {
 public:
  // `back` runs each time connectivity to the internet returns. Watches
  // nothing (and says so in the log) where the system offers no events.
  explicit NetworkWatch(std::function<void()> back);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

 private:
  class Sink;
  ComRef<IUnknown> manager_;
  ComRef<IUnknown> point_;  // the connection point, an IConnectionPoint
  ComRef<IUnknown> sink_;
  DWORD cookie_ = 0;
};

}  // namespace orv::win
