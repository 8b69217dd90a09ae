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

#include "app/shortcuts_settings.h"
#include "core/result.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {

class X11Shortcuts {
 public:
  X11Shortcuts();
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Whether the display is an X11 one, where grabs work.
  static bool available();

  // Grabs the combination; `on_press` runs on each press (releases are
  // ignored). Fails when the display is not X11 or another client already
  // holds the combination (then `held` is set).
  Status add(const KeyCombination& keys, std::function<void()> on_press, bool* held = nullptr);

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

// The windows as a shortcut handler must see them. While a grabbed key is
// down, the X server tells the focused window it lost the focus to the grab,
// and GTK believes it; the input focus itself has not moved. This view answers
// is_focused from the X input focus and passes everything else through.
class GrabFocusWindows : public WindowHost {
 public:
  explicit GrabFocusWindows(GtkWindowHost& windows) : windows_(windows) {}

  bool is_focused(std::string_view label) const override;

  bool exists(std::string_view label) const override { return windows_.exists(label); }
  void open_local(std::string_view label) override { windows_.open_local(label); }
  void show(std::string_view label) override { windows_.show(label); }
  void hide(std::string_view label) override { windows_.hide(label); }
  void focus(std::string_view label) override { windows_.focus(label); }
  void unminimize(std::string_view label) override { windows_.unminimize(label); }
  bool is_visible(std::string_view label) const override { return windows_.is_visible(label); }
  bool is_fullscreen(std::string_view label) const override { return windows_.is_fullscreen(label); }
  void set_fullscreen(std::string_view label, bool on) override { windows_.set_fullscreen(label, on); }
  void request_close(std::string_view label) override { windows_.request_close(label); }
  Status eval(std::string_view label, std::string_view script) override { return windows_.eval(label, script); }
  Status navigate(std::string_view label, std::string_view url) override { return windows_.navigate(label, url); }
  Status create_browser_view(BrowserViewSetup browser_view) override {
    return windows_.create_browser_view(std::move(browser_view));
  }

 private:
  GtkWindowHost& windows_;
};

}  // namespace orv::gtk
