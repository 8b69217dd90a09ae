// System-wide key combinations on X11: a passive grab of each combination on
// the root window, so the X server hands us the key whichever window has the
// focus. CapsLock and NumLock change the modifier state of a key event, so each
// combination is grabbed four times: alone, with Lock, with NumLock, with both.
// UI thread only.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace orv::gtk {

struct KeyCombination {
  std::string name;  // for messages, e.g. "Ctrl+Shift+V"
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  char key = 0;  // a lowercase letter
};

class X11Shortcuts {
 public:
  X11Shortcuts();
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Grabs the combination; `on_press` runs on each press (releases are
  // ignored). Fails when the display is not X11 or another client already
  // holds the combination.
  Status add(const KeyCombination& keys, std::function<void()> on_press);

 private:
  struct Grab {
    std::string name;
    unsigned keycode;
    unsigned modifiers;
    std::function<void()> on_press;
  };
  static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void ungrab(const Grab& grab);

  std::vector<Grab> grabs_;
  unsigned num_lock_mask_ = 0;
  bool filtering_ = false;
};

}  // namespace orv::gtk
