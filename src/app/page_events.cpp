#include "app/page_events.h"

namespace orv::resources {
std::string_view page_events_js();
}

namespace orv {

std::string page_bridge_script(std::string_view engine_part) {
  std::string script = "(";
  script += engine_part;
  script += ")(";
  script += resources::page_events_js();
  script += ");\n";
  return script;
}

void ListenerCounts::note(std::string_view event, bool listening) {
  if (listening) {
    ++counts_[std::string(event)];
  } else if (const auto count = counts_.find(event); count != counts_.end() && --count->second <= 0) {
    counts_.erase(count);
  }
}

bool ListenerCounts::listens(std::string_view event) const {
  const auto count = counts_.find(event);
  return count != counts_.end() && count->second > 0;
}

std::string byte_event_text(std::span<const unsigned char> bytes) {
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
  return text;
}

bool ByteEventQueue::push(std::string_view event, std::string text) {
  std::lock_guard lock(mutex_);
  if (!pieces_.empty() && pieces_.back().first == event && pieces_.back().second.size() + text.size() <= kMaxText) {
    pieces_.back().second += text;
    return false;
  }
  pieces_.emplace_back(std::string(event), std::move(text));
  return true;
}

std::optional<std::pair<std::string, std::string>> ByteEventQueue::take() {
  std::lock_guard lock(mutex_);
  if (pieces_.empty()) return std::nullopt;
  auto piece = std::move(pieces_.front());
  pieces_.pop_front();
  return piece;
}

}  // namespace orv
