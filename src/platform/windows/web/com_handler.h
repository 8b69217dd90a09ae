// The engine's completion and event handlers are COM objects with one
// Invoke; mingw-w64 has no WRL Callback to make them, so this does: an
// object with its own reference count around a std::function.
//
// Any thread the engine calls on (its UI thread, for every handler here).
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "platform/windows/web/webview2_headers.h"

namespace orv::win {

// Owns one reference to a COM object; the engine's objects and ours alike.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Takes a reference of its own.
  explicit ComRef(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComRef(const ComRef& other) : ComRef(other.p_) {}
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() {
    if (p_) p_->Release();
  }
  // Adopts a reference the caller already holds (what a "new" object or an
  // out parameter gives).
  static ComRef adopt(T* p) {
    ComRef out;
    out.p_ = p;
    return out;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: what was held is let go first.
  T** put() {
    *this = nullptr;
    return &p_;
  }
  // Another interface of the same object; empty when it has none.
  template <class U>
  ComRef<U> query(const IID& iid) const {
    U* out = nullptr;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return ComRef<U>::adopt(out);
  }

 private:
  T* p_ = nullptr;
};

// The reference count of an object of ours: one for its maker, and the
// object deleted at the last release. `Self` makes it a friend when its
// destructor is private, as it should be.
template <class Self>
class RefCounted {
 public:
  ULONG add_ref() { return ++refs_; }
  ULONG release(Self* self) {
    const ULONG left = --refs_;
    if (left == 0) delete self;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// QueryInterface of an object of ours with one interface besides IUnknown,
// `Interface` with the id `iid`.
template <class Interface>
HRESULT query_one(Interface* self, const IID& iid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

namespace detail {

template <class Method>
struct InvokeArgs;
template <class C, class... A>
struct InvokeArgs<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
  using Function = std::function<HRESULT(A...)>;

  template <class Interface>
  class Object final : public Interface {
   public:
    Object(const IID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
      return query_one<Interface>(this, iid_, riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.release(this); }
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_ ? fn_(args...) : S_OK; }

   private:
    ~Object() = default;
    friend class RefCounted<Object>;
    const IID& iid_;
    Function fn_;
    RefCounted<Object> refs_;
  };
};

}  // namespace detail

// A handler of `Interface` (one of the engine's ...Handler interfaces, whose
// id is `iid`) calling `fn` with Invoke's arguments.
template <class Interface, class F>
ComRef<Interface> make_handler(const IID& iid, F fn) {
  using Args = detail::InvokeArgs<decltype(&Interface::Invoke)>;
  using Object = typename Args::template Object<Interface>;
  return ComRef<Interface>::adopt(new Object(iid, typename Args::Function(std::move(fn))));
}

// Text the engine gave (LPWSTR to free with CoTaskMemFree) as UTF-8.
std::string take_text(LPWSTR text);

// A copy of `text` the engine frees with CoTaskMemFree.
LPWSTR engine_text(std::wstring_view text);

}  // namespace orv::win
