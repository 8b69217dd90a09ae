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
  const std::string bridge(resources::bridge_js());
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
  // Each byte travels as one character (its own code point; 0 as U+0100, as
  // the engine's strings end at NUL) and the bridge turns the text back into
  // the byte values. Text output costs one byte per byte this way, against
  // three or four as JSON numbers, and no parsing in the page.
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 4);
  for (const unsigned char b : bytes) {
    if (b == 0) {
      text += "\xC4\x80";
    } else if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  // Every page call has a fixed cost, so bytes of the same event that arrive
  // while the previous ones still wait for the UI thread join them, up to a
  // size the engine does not keep around after the call. The order of one
  // producer's events is kept: each queued piece has its own delivery, run in
  // the order the pieces were queued.
  std::lock_guard lock(byte_queue_mutex_);
  *backlog_ += text.size();
  if (!byte_queue_.empty() && byte_queue_.back().first == name &&
      byte_queue_.back().second.size() + text.size() <= kByteEventMaxText) {
    byte_queue_.back().second += text;
    return true;
  }
  byte_queue_.emplace_back(std::string(name), std::move(text));
  ui_.post(lifetime_.guard([this] {
    std::pair<std::string, std::string> piece;
    {
      std::lock_guard lock(byte_queue_mutex_);
      piece = std::move(byte_queue_.front());
      byte_queue_.pop_front();
    }
    deliver(piece.first, "", &piece.second);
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
    const auto subscribed = target.listening.find(name);
    if (subscribed == target.listening.end() || subscribed->second <= 0) continue;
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
  const auto it = targets_.find(window);
  if (it == targets_.end()) return;
  auto& counts = it->second.listening;
  if (listening) {
    ++counts[std::string(event)];
  } else if (const auto count = counts.find(event); count != counts.end() && --count->second <= 0) {
    counts.erase(count);
  }
}

}  // namespace orv::gtk
