// The page side of the bridge in every view (bridge.js in every frame), and
// its listen half: events pushed into the windows whose current document
// listens to them and may. The invoke half is the ipc scheme
// (page_schemes_gtk.h).
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/grants.h"
#include "app/page_events.h"
#include "core/executor.h"
#include "lib/events.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/gtk/lifetime.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {

class PageBridge : public EventSink, public ViewObserver {
 public:
  // Constructed, and destroyed, on the UI thread.
  PageBridge(const Grants& grants, UiExecutor& ui);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // EventSink. Any thread, except note_listening (UI thread).
  bool emit(std::string_view name, const Json& payload) override;
  bool emit_to(std::string_view window, std::string_view name, const Json& payload) override;
  bool emit_bytes(std::string_view name, std::span<const unsigned char> bytes) override;
  size_t backlog() const override { return *backlog_; }
  void note_listening(std::string_view window, std::string_view event, bool listening) override;

  // ViewObserver. UI thread.
  void view_created(const WindowRow& row, WebKitWebView* view) override;
  void view_closing(const WindowRow& row, WebKitWebView* view) override;

 private:
  // A window's view, and the events its current document listens to.
  struct Target {
    WebKitWebView* view = nullptr;
    ListenerCounts listening;
    SignalConnections signals;
  };

  // UI thread. Pushes an event into every window whose current document
  // listens to it and may: `payload_json`, or for byte events `bytes` (see
  // emit_bytes). With `only_window`, that window is the one candidate.
  void deliver(const std::string& name, const std::string& payload_json, const std::string* bytes,
               const std::string* only_window = nullptr);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  const Grants& grants_;
  UiExecutor& ui_;
  std::map<std::string, Target, std::less<>> targets_;  // by window label; UI thread
  ByteEventQueue byte_queue_;                           // waiting for the UI thread
  // Byte events handed over and not yet taken by every page they went to, in
  // bytes of their text. Shared with the engine's completion callbacks, which
  // may come late.
  std::shared_ptr<std::atomic<size_t>> backlog_ = std::make_shared<std::atomic<size_t>>(0);
  Lifetime lifetime_;
};

}  // namespace orv::gtk
