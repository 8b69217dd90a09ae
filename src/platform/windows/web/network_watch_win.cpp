/*
 * Subscribes a small COM sink to the system's connectivity events and calls a function when the
 * internet comes back. The constructor goes from the manager to its connection point and registers
 * the sink there; the destructor ends that subscription by its cookie. If a step fails, a warning
 * is logged and the members stay empty, so the destructor does nothing.
 */
#include "platform/windows/web/network_watch_win.h"

#include <netlistmgr.h>
#include <ocidl.h>

#include "core/log.h"

namespace orv::win {

class NetworkWatch::Sink final : public INetworkListManagerEvents {
 public:
  explicit Sink(std::function<void()> back) : back_(std::move(back)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query_one<INetworkListManagerEvents>(this, IID_INetworkListManagerEvents, riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.release(this); }
  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    // Back means the internet is reachable again, over either protocol;
    // a change between two connected states is no return.
    const bool online = (connectivity & (NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET)) != 0;
    // Only a step from offline to online calls back. For the reports online, offline, online, the
    // function runs once, at the third.
    if (online && !online_ && back_) back_();
    online_ = online;
    return S_OK;
  }

 private:
  ~Sink() = default;
  friend class RefCounted<Sink>;
  std::function<void()> back_;
  // Starts as true, so a first report of an existing connection is not taken for a return.
  bool online_ = true;
  RefCounted<Sink> refs_;
};

NetworkWatch::NetworkWatch(std::function<void()> back) {
  ComRef<INetworkListManager> manager;
  HRESULT hr = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                reinterpret_cast<void**>(manager.put()));
  ComRef<IConnectionPointContainer> container;
  if (SUCCEEDED(hr)) container = manager.query<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ComRef<IConnectionPoint> point;
  if (container) hr = container->FindConnectionPoint(IID_INetworkListManagerEvents, point.put());
  // hr alone is not enough: it still holds the earlier success when the manager has no connection
  // point container.
  if (!container || FAILED(hr) || !point) {
    log::warn("recovery", "the system reports no network changes: windows try again after their pauses only");
    return;
  }
  auto* sink = new Sink(std::move(back));
  if (FAILED(point->Advise(sink, &cookie_))) {
    // Advise failed, so the maker's reference is the last one and this release deletes the sink.
    sink->Release();
    log::warn("recovery", "the network changes could not be watched");
    return;
  }
  // Takes over the reference from new; the connection point holds its own.
  sink_ = ComRef<IUnknown>::adopt(sink);
  manager_ = manager.query<IUnknown>(IID_IUnknown);
  point_ = point.query<IUnknown>(IID_IUnknown);
}

NetworkWatch::~NetworkWatch() {
  // point_ is kept as a plain IUnknown, so the real interface is queried again. An empty point_
  // gives an empty result and skips the call.
  if (const auto point = point_.query<IConnectionPoint>(IID_IConnectionPoint); point && cookie_) {
    point->Unadvise(cookie_);
  }
}

}  // namespace orv::win
