// Ending the program: quit, or restart once the event loop has ended.
#pragma once

namespace orv {

class AppControl {
 public:
  virtual ~AppControl() = default;
  // Any thread. Ends the event loop with this exit status.
  virtual void quit(int status) = 0;
  // Any thread. Ends the event loop, then starts the program's executable again.
  virtual void restart() = 0;
};

}  // namespace orv
