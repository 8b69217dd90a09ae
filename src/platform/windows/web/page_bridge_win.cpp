/*
 * Connects the app's windows with the script in their pages, in both directions. A page's message
 * is parsed, given a caller and dispatched, and the answer is posted back if the same document is
 * still there. Events go the other way: the emit functions queue work on the UI executor, and
 * deliver() posts it to the windows that listen and hold the grant. Byte events are also counted
 * in the backlog until the page reports them taken. targets_ holds the state per window label, and
 * queued work checks alive_ before touching the bridge.
 */
#include "platform/windows/web/page_bridge_win.h"

#include "app/facilities.h"
#include "app/webview2_reports.h"
#include "core/log.h"

namespace orv::resources {
std::string_view windows_bridge_js();
}

namespace orv::win {
namespace {

std::string source_of(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source))) return {};
  return take_text(source);
}

}  // namespace

PageBridge::PageBridge(const Grants& grants, UiExecutor& ui) : grants_(grants), ui_(ui) {}

// The handlers capture this, so they must be removed from views that may outlive the bridge. Tasks
// and answers still on their way are stopped by alive_ instead.
PageBridge::~PageBridge() {
  for (auto& [label, target] : targets_) {
    target.view->remove_WebMessageReceived(target.message_token);
    target.view->remove_ContentLoading(target.loading_token);
  }
}

// Starts a window with a fresh Target. The handlers capture the label, not the Target, and look it
// up at each event, so an event for a label already erased finds nothing.
void PageBridge::view_created(const WindowRow& row, HWND, ICoreWebView2* view) {
  const std::string label(row.label);
  Target& target = targets_[label];
  target = Target{};
  target.view = ComRef<ICoreWebView2>(view);
  view->AddScriptToExecuteOnDocumentCreated(
      to_wide(page_bridge_script(resources::windows_bridge_js())).c_str(),
      make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [label](HRESULT result, LPCWSTR) {
            // Without it the window's pages can call nothing.
            if (FAILED(result)) log::error("bridge", label, ": the bridge script was refused: ", result);
            return S_OK;
          })
          .get());
  // The view's own event has the main document's messages only; a frame's
  // go to that frame's event, which is never subscribed.
  view->add_WebMessageReceived(make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                   IID_ICoreWebView2WebMessageReceivedEventHandler,
                                   [this, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                     on_message(label, args);
                                     return S_OK;
                                   })
                                   .get(),
                               &target.message_token);
  view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                               IID_ICoreWebView2ContentLoadingEventHandler,
                               [this, label](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                 if (const auto it = targets_.find(label); it != targets_.end()) {
                                   new_document(it->second);
                                 }
                                 return S_OK;
                               })
                               .get(),
                           &target.loading_token);
}

void PageBridge::view_closing(const WindowRow& row, ICoreWebView2*) {
  const auto it = targets_.find(row.label);
  if (it == targets_.end()) return;
  it->second.view->remove_WebMessageReceived(it->second.message_token);
  it->second.view->remove_ContentLoading(it->second.loading_token);
  // Called for its bookkeeping: it takes the window's untaken bytes off the backlog, which erase
  // alone would leave counted.
  new_document(it->second);
  targets_.erase(it);
}

// Empty for an unknown window, while the offline document shows, and until a message from the
// current document has brought an origin.
std::string PageBridge::origin(std::string_view label) const {
  const auto it = targets_.find(label);
  return it == targets_.end() || it->second.offline ? std::string() : it->second.origin;
}

// The flag is separate from the document state: new_document leaves it as it is.
void PageBridge::offline_shown(const WindowRow& row, bool shown) {
  if (const auto it = targets_.find(row.label); it != targets_.end()) it->second.offline = shown;
}

void PageBridge::new_document(Target& target) {
  // A new document starts with no listeners and no calls of its own; what
  // the old one had not taken is gone with it.
  ++target.document;
  target.origin.clear();
  target.listening.clear();
  // The closed document can no longer report these pieces as taken, so their bytes are given back
  // here. With 300 and 200 untaken, the backlog drops by 500.
  for (const auto& [seq, bytes] : target.untaken) *backlog_ -= bytes;
  target.untaken.clear();
}

// Order matters: size, then parsing, then the taken reports, which need no caller, and only then
// the caller and the dispatch.
void PageBridge::on_message(const std::string& label, ICoreWebView2WebMessageReceivedEventArgs* args) {
  const auto it = targets_.find(label);
  if (it == targets_.end()) return;
  Target& target = it->second;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw)) || !raw) return;
  // Checked before the conversion: a page may post any size.
  if (wcslen(raw) > webview2::kMaxWebMessageBytes) {
    // take_text would normally free this text, but the path returns before reaching it.
    CoTaskMemFree(raw);
    log::warn("bridge", label, ": a web message over ", webview2::kMaxWebMessageBytes, " characters was dropped");
    return;
  }
  auto call = webview2::parse_bridge_call(take_text(raw));
  if (!call) {
    log::warn("bridge", label, ": ", call.error());
    return;
  }
  // Not a command: the page reports that it has taken a byte event, and id carries that event's
  // sequence number.
  if (call->taken) {
    take(target, static_cast<uint64_t>(call->id));
    return;
  }
  webview2::MessageCaller caller = webview2::message_caller(label, source_of(args), false, call->origin);
  if (target.offline) {
    // The offline document has the app's address, never its grants.
    caller.caller.origin.clear();
    caller.refused = "a message from the offline document";
  }
  // A refusal is logged and the call goes on to the dispatcher as caller.caller, which for the
  // offline document has an empty origin.
  if (!caller.refused.empty()) log::warn("bridge", label, ": ", caller.refused, " (", call->name, ")");
  // Remembered for deliver(), which checks the listening grant against it. A message without an
  // origin leaves the earlier one in place.
  if (!caller.caller.origin.empty()) target.origin = caller.caller.origin;

  // Copied now, to be compared when the answer comes. If the call came from document 3 and the
  // page has since moved on to document 4, the answer is dropped.
  const uint64_t document = target.document;
  const int64_t id = call->id;
  auto answer = [this, alive = std::weak_ptr<const void>(alive_), label, document, id](const CommandResult& result) {
    // Answers come on the UI thread, perhaps after the window or its
    // document is gone: then nobody is waiting for them.
    if (alive.expired()) return;
    // Looked up again, because the window may have closed in the meantime and a kept reference
    // would dangle.
    const auto found = targets_.find(label);
    if (found == targets_.end() || found->second.document != document) return;
    found->second.view->PostWebMessageAsJson(to_wide(webview2::bridge_answer(id, result)).c_str());
  };
  if (!dispatcher_) {
    answer(CommandResult(Error{"the shell is not ready"}));
    return;
  }
  dispatcher_->dispatch_body(caller.caller, call->name, call->body, answer);
}

// An unknown number is ignored, so a piece reported twice, or one already cleared by new_document,
// is not subtracted from the backlog a second time.
void PageBridge::take(Target& target, uint64_t seq) {
  const auto it = target.untaken.find(seq);
  if (it == target.untaken.end()) return;
  *backlog_ -= it->second;
  target.untaken.erase(it);
}

bool PageBridge::emit(std::string_view name, const Json& payload) {
  // Written out before posting, since the caller's payload need not live until the task runs. The
  // replace handler substitutes invalid UTF-8 where the default would throw.
  std::string json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  ui_.post([this, alive = std::weak_ptr<const void>(alive_), name = std::string(name), json = std::move(json)] {
    if (!alive.expired()) deliver(name, json, nullptr, nullptr);
  });
  // True means queued; whether a window listens is found out later, in deliver().
  return true;
}

bool PageBridge::emit_to(std::string_view window, std::string_view name, const Json& payload) {
  std::string json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The views are copied into strings because the task runs after this call has returned.
  ui_.post([this, alive = std::weak_ptr<const void>(alive_), window = std::string(window), name = std::string(name),
            json = std::move(json)] {
    if (!alive.expired()) deliver(name, json, nullptr, &window);
  });
  return true;
}

bool PageBridge::emit_bytes(std::string_view name, std::span<const unsigned char> bytes) {
  std::string text = byte_event_text(bytes);
  // Counted from now: bytes waiting for the UI thread are backlog too.
  *backlog_ += text.size();
  // The answer from push decides whether a task is posted; the caller gets true either way.
  if (!byte_queue_.push(name, std::move(text))) return true;
  ui_.post([this, alive = std::weak_ptr<const void>(alive_)] {
    if (alive.expired()) return;
    auto piece = byte_queue_.take();
    if (!piece) return;
    // Delivery counts the piece for each receiving page before the queue's own share is taken off.
    // A text of 100 bytes for two windows goes from 100 to 300, then to 200, and each page's
    // report takes off another 100.
    deliver(piece->first, "", &piece->second, nullptr);
    *backlog_ -= piece->second.size();  // now counted per page until taken
  });
  return true;
}

// Exactly one of payload_json and bytes carries the content. A null only_window means all windows,
// but each must still listen, not be offline, and have the listening grant for its current origin,
// tested anew at each delivery.
void PageBridge::deliver(const std::string& name, const std::string& payload_json, const std::string* bytes,
                         const std::string* only_window) {
  for (auto& [label, target] : targets_) {
    if (only_window && label != *only_window) continue;
    if (!target.listening.listens(name)) continue;
    if (target.offline || !grants_.allowed(facility::kListen, Caller{label, target.origin})) continue;
    uint64_t seq = 0;
    if (bytes) {
      // Each window gets its own number for the same piece, so the pages report it taken
      // independently. It is recorded before the post, so the report finds its entry.
      seq = next_seq_++;
      target.untaken[seq] = bytes->size();
      *backlog_ += bytes->size();
    }
    target.view->PostWebMessageAsJson(to_wide(webview2::bridge_event(name, payload_json, bytes, seq)).c_str());
  }
}

// A window without a target is ignored. The notes last until the next document, when new_document
// clears them and the page has to register again.
void PageBridge::note_listening(std::string_view window, std::string_view event, bool listening) {
  if (const auto it = targets_.find(window); it != targets_.end()) it->second.listening.note(event, listening);
}

}  // namespace orv::win
