// The invoke bridge and event delivery of the Windows engine. The bridge
// script (bridge.js) is added at the start of every document; a page's calls
// arrive as web messages, go to the dispatcher with the window's label and
// the origin the engine vouches for (webview2::message_caller), and are
// answered with PostWebMessageAsJson while the calling document is still
// the window's. Events go only to windows whose document listens for them
// and whose document may listen.
//
// UI thread only, except the EventSink calls, which any thread may make.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/dispatch.h"
#include "app/grants.h"
#include "app/page_events.h"
#include "core/executor.h"
#include "lib/events.h"
#include "platform/windows/web/com_handler.h"
#include "platform/windows/web/view_observer.h"

namespace orv::win {

class PageBridge : public ViewObserver, public EventSink {
 public:
  PageBridge(const Grants& grants, UiExecutor& ui);
  ~PageBridge() override;
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Calls are refused ("the shell is not ready") until this is given; once,
  // before the first window is made.
  void serve(Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }

  // The origin the current document of window `label` called with; "" when
  // it has not called, or is the offline document.
  std::string origin(std::string_view label) const;

  // ViewObserver
  void view_created(const WindowRow& row, HWND hwnd, ICoreWebView2* view) override;
  void offline_shown(const WindowRow& row, bool shown) override;
  void view_closing(const WindowRow& row, ICoreWebView2* view) override;

  // EventSink
  bool emit(std::string_view name, const Json& payload) override;
  bool emit_to(std::string_view window, std::string_view name, const Json& payload) override;
  bool emit_bytes(std::string_view name, std::span<const unsigned char> bytes) override;
  void note_listening(std::string_view window, std::string_view event, bool listening) override;
  size_t backlog() const override { return *backlog_; }

 private:
  struct Target {
    ComRef<ICoreWebView2> view;
    EventRegistrationToken message_token{};
    EventRegistrationToken loading_token{};
    // Counts up with each document: an answer goes only to the document
    // that called.
    uint64_t document = 0;
    // The origin the current document called with; "" until it called.
    std::string origin;
    bool offline = false;
    ListenerCounts listening;
    // Byte events posted and not yet taken: sequence number → bytes.
    std::map<uint64_t, size_t> untaken;
  };

  void on_message(const std::string& label, ICoreWebView2WebMessageReceivedEventArgs* args);
  void new_document(Target& target);
  void deliver(const std::string& name, const std::string& payload_json, const std::string* bytes,
               const std::string* only_window);
  void take(Target& target, uint64_t seq);

  const Grants& grants_;
  UiExecutor& ui_;
  Dispatcher* dispatcher_ = nullptr;
  std::map<std::string, Target, std::less<>> targets_;  // by window label
  std::shared_ptr<std::atomic<size_t>> backlog_ = std::make_shared<std::atomic<size_t>>(0);
  uint64_t next_seq_ = 1;
  ByteEventQueue byte_queue_;
  std::shared_ptr<const void> alive_ = std::make_shared<char>(0);
};

}  // namespace orv::win
