// The one open terminal session, if any.
#pragma once

#include <memory>
#include <mutex>

namespace orv {

// An open pseudo-terminal session; the terminal subsystem defines it.
class TermSession {
 public:
  virtual ~TermSession() = default;
};

struct TermState {
  // Guards `session`. Session close holds it across the process-tree kill.
  std::mutex mutex;
  std::unique_ptr<TermSession> session;
};

}  // namespace orv
