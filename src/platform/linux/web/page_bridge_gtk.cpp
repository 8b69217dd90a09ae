#include "platform/linux/web/page_bridge_gtk.h"

#include "app/facilities.h"

namespace orv::resources {
std::string_view bridge_js();
}

namespace orv::gtk {
namespace {

// Held by every page a byte event went to until that page has taken it; the
// last one out takes the event off the backlog.
class BacklogToken {
 public:
  BacklogToken(std::shared_ptr<std::atomic<size_t>> backlog, size_t bytes)
      : backlog_(std::move(backlog)), bytes_(bytes) {}
  ~BacklogToken() { *backlog_ -= bytes_; }
  BacklogToken(const BacklogToken&) = delete;
  BacklogToken& operator=(const BacklogToken&) = delete;

 private:
  std::shared_ptr<std::atomic<size_t>> backlog_;
  size_t bytes_;
};

}  // namespace

PageBridge::PageBridge(const Grants& grants, UiExecutor& ui) : grants_(grants), ui_(ui) {}

void PageBridge::view_created(const WindowRow& row, WebKitWebView* view) {
  const std::string bridge = page_bridge_script(resources::bridge_js());
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  Target& target = targets_[std::string(row.label)];
  target.view = view;
  target.listening.clear();
  target.signals.clear();
  target.signals.connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void PageBridge::view_closing(const WindowRow& row, WebKitWebView*) {
  if (const auto it = targets_.find(row.label); it != targets_.end()) targets_.erase(it);
}

void PageBridge::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // A new document starts with no listeners; the old one's subscriptions end
  // with it.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* bridge = static_cast<PageBridge*>(self);
  if (const auto it = bridge->targets_.find(window_label(view)); it != bridge->targets_.end()) {
    it->second.listening.clear();
  }
}

bool PageBridge::emit(std::string_view name, const Json& payload) {
  std::string json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  ui_.post(lifetime_.guard([this, name = std::string(name), json = std::move(json)] { deliver(name, json, nullptr); }));
  return true;
}

bool PageBridge::emit_to(std::string_view window, std::string_view name, const Json& payload) {
  std::string json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  ui_.post(lifetime_.guard([this, window = std::string(window), name = std::string(name), json = std::move(json)] {
    deliver(name, json, nullptr, &window);
  }));
  return true;
}

bool PageBridge::emit_bytes(std::string_view name, std::span<const unsigned char> bytes) {
  std::string text = byte_event_text(bytes);
  // Counted before the queue has it, so that it is never taken off first.
  *backlog_ += text.size();
  if (!byte_queue_.push(name, std::move(text))) return true;
  ui_.post(lifetime_.guard([this] {
    if (auto piece = byte_queue_.take()) deliver(piece->first, "", &piece->second);
  }));
  return true;
}

void PageBridge::deliver(const std::string& name, const std::string& payload_json, const std::string* bytes,
                         const std::string* only_window) {
  static constexpr char kBody[] = "window.__ORVANE_EMIT__ && window.__ORVANE_EMIT__(n, p, b)";
  // A byte event leaves the backlog once every page it went to has taken it.
  std::shared_ptr<void> token = bytes ? std::make_shared<BacklogToken>(backlog_, bytes->size()) : nullptr;
  for (const auto& [label, target] : targets_) {
    if (only_window && label != *only_window) continue;
    if (!target.listening.listens(name)) continue;
    if (!grants_.allowed(facility::kListen, Caller{label, document_origin(target.view)})) continue;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "n", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(payload_json.c_str()));
    // Arguments may only be strings, numbers and dictionaries: no bytes is 0.
    g_variant_builder_add(&args, "{sv}", "b", bytes ? g_variant_new_string(bytes->c_str()) : g_variant_new_int32(0));
    GAsyncReadyCallback on_done = nullptr;
    gpointer held = nullptr;
    if (token) {
      // The callback holds the token, never this bridge: it may come after
      // the bridge or the view is gone.
      held = new std::shared_ptr<void>(token);
      on_done = +[](GObject* view, GAsyncResult* result, gpointer data) {
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        delete static_cast<std::shared_ptr<void>*>(data);
      };
    }
    webkit_web_view_call_async_javascript_function(target.view, kBody, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, on_done, held);
  }
}

void PageBridge::note_listening(std::string_view window, std::string_view event, bool listening) {
  if (const auto it = targets_.find(window); it != targets_.end()) it->second.listening.note(event, listening);
}

}  // namespace orv::gtk
