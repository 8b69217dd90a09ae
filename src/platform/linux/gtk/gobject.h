// RAII for GLib/GObject resources.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>
#include <vector>

namespace orv::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Drops the reference on the UI thread (the default main context's owner):
// at once when dropped there, else at the loop's next turn. For objects of
// the engine held by closures that other threads may be the last to let go
// of: the engine aborts when its objects end off the UI thread.
struct GObjectUnrefOnUiThread {
  void operator()(gpointer p) const {
    if (!p) return;
    g_main_context_invoke(
        nullptr,
        [](gpointer object) {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        p);
  }
};

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Owns a GError. out() is for a call's GError** parameter: the error held
// before goes, and the one the call reports (if any) is held instead.
//   GErrorPtr error;
//   if (!g_file_get_contents(path, &text, nullptr, error.out())) log(error->message);
class GErrorPtr {
 public:
  GErrorPtr() = default;
  explicit GErrorPtr(GError* error) : error_(error) {}
  ~GErrorPtr() { reset(); }
  GErrorPtr(GErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  GErrorPtr& operator=(GErrorPtr&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;

  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  GError* operator->() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  void reset() { g_clear_error(&error_); }

  GError* error_ = nullptr;
};

// A new reference to obj.
template <class T>
GObjectPtr<T> ref(T* obj) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(obj)));
}

// One signal handler, disconnected when this goes, unless its instance has
// already gone (and taken the handler with it). UI thread only.
class SignalConnection {
 public:
  SignalConnection(gpointer instance, gulong handler) : handler_(handler) { g_weak_ref_init(&instance_, instance); }
  ~SignalConnection() {
    if (GObject* instance = static_cast<GObject*>(g_weak_ref_get(&instance_))) {
      g_signal_handler_disconnect(instance, handler_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(&instance_);
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

 private:
  GWeakRef instance_;
  gulong handler_;
};

// The handlers an object connected to others' signals, all disconnected with
// it (or earlier, with clear()). UI thread only.
class SignalConnections {
 public:
  // Connects `callback` to `signal` of `instance` with `data` as its user data.
  void connect(gpointer instance, const char* signal, GCallback callback, gpointer data) {
    items_.push_back(std::make_unique<SignalConnection>(instance, g_signal_connect(instance, signal, callback, data)));
  }
  void clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<SignalConnection>> items_;
};

}  // namespace orv::gtk
