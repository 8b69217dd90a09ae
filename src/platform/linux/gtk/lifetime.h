// Weak handles for objects that live on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace orv::gtk {

// Held by an object whose work can outlive it: a closure posted to the UI
// thread or given to the engine is wrapped by guard() and then runs only while
// the object still exists. The object is destroyed on the UI thread, where
// the guarded closures run, so the check and the work cannot interleave with
// the destruction.
class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // Any thread while the owner exists. `fn` is called, on whatever thread the
  // closure runs (the UI thread for everything here), only if the owner has
  // not been destroyed by then.
  std::function<void()> guard(std::function<void()> fn) const {
    return [alive = std::weak_ptr<const void>(token_), fn = std::move(fn)] {
      if (!alive.expired()) fn();
    };
  }

  // Any thread while the owner exists: a handle that has expired once the
  // owner is gone.
  std::weak_ptr<const void> handle() const { return token_; }

 private:
  std::shared_ptr<const void> token_ = std::make_shared<char>(0);
};

}  // namespace orv::gtk
