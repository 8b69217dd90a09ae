#include "platform/linux/desktop/shortcuts_x11.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is orv::Status.
#undef Status

#include "core/log.h"

namespace orv::gtk {
namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// The modifier bit that NumLock sets on this server (usually Mod2).
unsigned find_num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  if (num_lock == 0) return 0;
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  for (int modifier = 0; modifier < 8 && map; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    }
  }
  if (map) XFreeModifiermap(map);
  return mask;
}

// The modifiers that decide whether an event is one of ours.
constexpr unsigned kSignificant = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

}  // namespace

X11Shortcuts::X11Shortcuts() {
  if (Display* display = x_display()) num_lock_mask_ = find_num_lock_mask(display);
}

X11Shortcuts::~X11Shortcuts() {
  if (filtering_) gdk_window_remove_filter(nullptr, &X11Shortcuts::on_event, this);
  if (x_display()) {
    for (const Grab& grab : grabs_) ungrab(grab);
  }
}

void X11Shortcuts::ungrab(const Grab& grab) {
  Display* display = x_display();
  const Window root = DefaultRootWindow(display);
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned extra : {0u, unsigned(LockMask), num_lock_mask_, unsigned(LockMask) | num_lock_mask_}) {
    XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | extra, root);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

bool X11Shortcuts::available() { return x_display() != nullptr; }

Status X11Shortcuts::add(const KeyCombination& keys, std::function<void()> on_press, bool* held) {
  const std::string name = display_name(keys);
  if (held) *held = false;
  Display* display = x_display();
  if (!display) return Error{"cannot register the shortcut " + name + ": key grabs need an X11 display"};
  const KeySym symbol = XStringToKeysym(keys.key.c_str());
  const KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (keycode == 0) return Error{"cannot register the shortcut " + name + ": the keyboard has no such key"};
  unsigned modifiers = 0;
  if (keys.ctrl) modifiers |= ControlMask;
  if (keys.shift) modifiers |= ShiftMask;
  if (keys.alt) modifiers |= Mod1Mask;
  if (keys.super) modifiers |= Mod4Mask;

  Grab grab{name, keycode, modifiers, std::move(on_press)};
  const Window root = DefaultRootWindow(display);
  // Another client's grab of the same keys fails with BadAccess, reported
  // asynchronously: the trap syncs with the server and hands the error back.
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned extra : {0u, unsigned(LockMask), num_lock_mask_, unsigned(LockMask) | num_lock_mask_}) {
    XGrabKey(display, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  const int error = gdk_x11_display_error_trap_pop(gdk_display);
  if (error != 0) {
    ungrab(grab);  // drop the variants that did succeed
    if (error == BadAccess) {
      if (held) *held = true;
      return Error{"failed to register the shortcut " + name + ": another program holds this key combination"};
    }
    char text[256] = {};
    XGetErrorText(display, error, text, sizeof(text));
    return Error{"failed to register the shortcut " + name + ": " + text};
  }
  if (!filtering_) {
    // Grabbed keys arrive as events on the root window, which GDK does not
    // otherwise handle: watch every X event before GDK sees it.
    gdk_window_add_filter(nullptr, &X11Shortcuts::on_event, this);
    filtering_ = true;
  }
  log::info("shortcuts", "registered ", name);
  grabs_.push_back(std::move(grab));
  return ok_status();
}

GdkFilterReturn X11Shortcuts::on_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto* shortcuts = static_cast<X11Shortcuts*>(self);
  const XKeyEvent& key = event->xkey;
  if (key.window != key.root) return GDK_FILTER_CONTINUE;  // an ordinary key in one of our windows
  const unsigned state = key.state & kSignificant;
  for (const Grab& grab : shortcuts->grabs_) {
    if (grab.keycode != key.keycode || grab.modifiers != state) continue;
    if (event->type == KeyPress) {
      grab.on_press();
    }
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

bool GrabFocusWindows::is_focused(std::string_view label) const {
  Display* display = x_display();
  GtkWindow* window = windows_.gtk_window(label);
  if (!display || !window || !gtk_widget_get_realized(GTK_WIDGET(window))) return windows_.is_focused(label);
  if (windows_.is_minimized(label) || !gtk_widget_get_visible(GTK_WIDGET(window))) return false;
  const ::Window target = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // GTK puts the focus on a small child of the toplevel: walk up to the root.
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  bool found = false;
  for (int depth = 0; focus != None && focus != PointerRoot && depth < 64 && !found; ++depth) {
    if (focus == target) {
      found = true;
      break;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return found;
}

}  // namespace orv::gtk
