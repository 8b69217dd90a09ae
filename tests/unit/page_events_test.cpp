// What a page bridge keeps of the events it pushes into pages: listener
// counts per document, bytes as text, and byte events joined while they wait.
#include "app/page_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

TEST(ListenerCounts, ListensWhileListenCallsOutnumberUnlistenCalls) {
  ListenerCounts counts;
  EXPECT_FALSE(counts.listens("out"));
  counts.note("out", true);
  counts.note("out", true);
  counts.note("out", false);
  EXPECT_TRUE(counts.listens("out"));
  counts.note("out", false);
  EXPECT_FALSE(counts.listens("out"));
  // An unlisten with nothing to undo leaves no debt for the next listen.
  counts.note("out", false);
  counts.note("out", true);
  EXPECT_TRUE(counts.listens("out"));
  EXPECT_FALSE(counts.listens("other"));
  counts.clear();
  EXPECT_FALSE(counts.listens("out"));
}

TEST(ByteEventText, EachByteIsOneCharacterOfItsOwnValueAndNulIsU0100) {
  const struct {
    std::vector<unsigned char> bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{'a', 'b'}, "ab"},
      {{0}, "\xC4\x80"},
      {{0x7F, 0x80}, "\x7F\xC2\x80"},
      {{0xC3, 0xA9}, "\xC3\x83\xC2\xA9"},  // é's UTF-8 bytes, each its own character
      {{0xFF, 0, 'x'}, "\xC3\xBF\xC4\x80x"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_event_text(c.bytes), c.text);
}

TEST(ByteEventQueue, JoinsPiecesOfTheSameEventUpToTheLimitInOrder) {
  ByteEventQueue queue;
  EXPECT_FALSE(queue.take());
  EXPECT_TRUE(queue.push("a", "1"));
  EXPECT_FALSE(queue.push("a", "2"));  // joins the waiting piece
  EXPECT_TRUE(queue.push("b", "3"));
  EXPECT_TRUE(queue.push("a", "4"));  // not behind "b": order is kept
  const std::string big(ByteEventQueue::kMaxText, 'x');
  EXPECT_TRUE(queue.push("a", big));  // would pass the limit joined
  EXPECT_TRUE(queue.push("a", "5"));

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "12"}, {"b", "3"}, {"a", "4"}, {"a", big}, {"a", "5"}};
  for (const auto& piece : expected) {
    const auto taken = queue.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, piece);
  }
  EXPECT_FALSE(queue.take());
}

}  // namespace
}  // namespace orv
