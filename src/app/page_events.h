// What a window's page bridge keeps of the events it pushes into pages,
// whichever engine shows them: which events a document listens to, byte
// events as the text a page turns back into bytes, and the byte events that
// wait for the UI thread; and the page side's common script.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orv {

// The listen calls of one document per event name, less its unlisten calls.
// Events go to a document only where this is above zero.
class ListenerCounts {
 public:
  void note(std::string_view event, bool listening);
  bool listens(std::string_view event) const;
  // A new document starts with no listeners.
  void clear() { counts_.clear(); }

 private:
  std::map<std::string, int, std::less<>> counts_;
};

// The script a page bridge adds to every document: `engine_part`, the
// engine's own transport (a function of the shared event part, page_events.js),
// run with that part.
std::string page_bridge_script(std::string_view engine_part);

// Bytes as text: each byte one character, its own code point, with 0 as
// U+0100 (the engines' strings end at NUL). The page's bridge turns the
// text back into the byte values; text output costs one byte per byte this
// way, against three or four as JSON numbers, and no parsing in the page.
std::string byte_event_text(std::span<const unsigned char> bytes);

// Byte events waiting for the UI thread, in order. Every page call has a
// fixed cost, so a piece of the same event as the last one queued joins it,
// up to kMaxText (which the engines do not keep around after the call); a
// piece alone may be longer. Each queued piece has one delivery, run in the
// order the pieces were queued, so one producer's events keep their order.
// Any thread.
class ByteEventQueue {
 public:
  static constexpr size_t kMaxText = 48 * 1024;

  // True when the text became a piece of its own: the caller then posts one
  // delivery, which takes it with take().
  bool push(std::string_view event, std::string text);
  // The oldest piece: event name and text. Empty when nothing waits.
  std::optional<std::pair<std::string, std::string>> take();

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> pieces_;
};

}  // namespace orv
