// A terminal session's input writer over a console whose appetite the test
// sets: the order of what arrives, the interrupt that drops what waits, the
// limit, closing while the console takes nothing, and a write that fails after
// its term_write has returned.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "harness_term/input_writer.h"
#include "harness_term/recent_input.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// A console that takes at most `room` more bytes (unlimited when negative) and
// otherwise waits, as a terminal does whose program reads nothing.
class FakeConsole : public TermInput {
 public:
  Result<size_t> write_some(std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return room_ != 0 || woken_ || failure_; });
    waiting_ = false;
    changed_.notify_all();
    if (failure_) return Error{*std::exchange(failure_, std::nullopt)};
    if (woken_) {
      woken_ = false;
      return size_t{0};
    }
    const size_t n = room_ < 0 ? bytes.size() : std::min(bytes.size(), static_cast<size_t>(room_));
    if (room_ > 0) room_ -= static_cast<long>(n);
    taken_.append(bytes.substr(0, n));
    return n;
  }
  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  void discard_unread() override {
    std::lock_guard lock(mutex_);
    taken_ += "<discard>";
    changed_.notify_all();
  }

  void give(long room) {
    std::lock_guard lock(mutex_);
    room_ = room;
    changed_.notify_all();
  }
  void fail_next(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
    changed_.notify_all();
  }
  std::string taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  // Waits until the console holds `want` (true) or the time is up (false).
  bool wait_taken(const std::string& want, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return taken_ == want; });
  }
  // Waits until a write waits for room.
  bool wait_blocked(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ && room_ == 0; });
  }
  bool wait_failed(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !failure_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  long room_ = 0;
  bool woken_ = false;
  bool waiting_ = false;
  std::optional<std::string> failure_;
  std::string taken_;
};

// True once the console has taken everything queued (or it was dropped).
bool drained(const InputWriter& writer) {
  for (int i = 0; i < 10000 && writer.waiting() != 0; ++i) std::this_thread::sleep_for(1ms);
  return writer.waiting() == 0;
}

// What waits is only ever whole pieces behind a partly written one; the
// console gets every byte once, in the order pushed.
TEST(TermInput, ArrivesInOrderWhileTheConsoleTakesLittleAtATime) {
  FakeConsole console;
  InputWriter writer(console, nullptr);
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 7) * 300, '.') + "\r";
    ASSERT_TRUE(writer.push(piece).ok());
    sent += piece;
  }
  EXPECT_EQ(writer.waiting(), sent.size()) << "the console has taken nothing yet";
  for (int round = 0; round < 100 && console.taken().size() < sent.size(); ++round) {
    ASSERT_TRUE(console.wait_blocked());
    console.give(997);
  }
  console.give(-1);
  EXPECT_TRUE(console.wait_taken(sent));
  EXPECT_TRUE(drained(writer));
}

TEST(TermInput, InterruptDropsWhatWaitsAndGoesNext) {
  struct Case {
    const char* what;
    std::vector<std::string> before;  // pushed while the console takes 10 bytes, then nothing
    std::string interrupt;
    std::string expected;
  };
  const std::string a(1000, 'a'), b(1000, 'b');
  const std::vector<Case> cases = {
      {"a paste being written and one behind it", {a, b}, "\003", std::string(10, 'a') + "<discard>\003"},
      {"what comes before the interrupt in the same write",
       {a},
       "zz\003after",
       std::string(10, 'a') + "<discard>\003after"},
      {"the last of two interrupts", {a}, "\003x\003y", std::string(10, 'a') + "<discard>\003y"},
      {"nothing waiting", {}, "\003", "<discard>\003"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConsole console;
    InputWriter writer(console, nullptr);
    console.give(10);
    for (const auto& piece : c.before) ASSERT_TRUE(writer.push(piece).ok());
    if (!c.before.empty()) {
      ASSERT_TRUE(console.wait_blocked());
    }
    ASSERT_TRUE(writer.push(c.interrupt).ok());
    console.give(-1);
    EXPECT_TRUE(console.wait_taken(c.expected)) << console.taken();
    // Input after the interrupt queues behind it as usual.
    ASSERT_TRUE(writer.push("next").ok());
    EXPECT_TRUE(console.wait_taken(c.expected + "next")) << console.taken();
  }
}

TEST(TermInput, InputBeyondTheLimitIsRefusedWhole) {
  FakeConsole console;
  InputWriter writer(console, nullptr, 100);
  ASSERT_TRUE(writer.push(std::string(60, 'a')).ok());
  struct Case {
    const char* what;
    std::string data;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"more than the room left", std::string(41, 'b'), false},
      {"larger than the limit itself", std::string(1000, 'b'), false},
      {"exactly the room left", std::string(40, 'c'), true},
      {"one byte more when full", "d", false},
      {"an interrupt with more than the limit after it", "\003" + std::string(100, 'e'), false},
      {"an interrupt when full: it drops what waits", "\003" + std::string(99, 'f'), true},
      {"full again", "g", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t waiting = writer.waiting();
    const Status r = writer.push(c.data);
    EXPECT_EQ(r.ok(), c.accepted);
    if (c.accepted) continue;
    EXPECT_EQ(r.error(), "input refused: it would make more than 100 bytes wait for the terminal's program to read it");
    EXPECT_EQ(writer.waiting(), waiting) << "a refused write changed what waits";
  }
  // Only the interrupt and what followed it reach the console.
  console.give(-1);
  EXPECT_TRUE(console.wait_taken("<discard>\003" + std::string(99, 'f'))) << console.taken();
}

TEST(TermInput, TheProgramsLimitIsSomeMegabytes) {
  FakeConsole console;
  InputWriter writer(console, nullptr);
  ASSERT_TRUE(writer.push(std::string(kMaxWaitingInput - 1, 'x')).ok());
  const Status refused = writer.push("yz");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "input refused: it would make more than 4 MiB wait for the terminal's program to read it");
}

// The console takes nothing and never will: closing ends the waiting write,
// drops what waits and returns.
TEST(TermInput, CloseEndsAWriteTheConsoleNeverTakes) {
  FakeConsole console;
  auto writer = std::make_unique<InputWriter>(console, nullptr);
  ASSERT_TRUE(writer->push(std::string(1 << 20, 'p')).ok());
  ASSERT_TRUE(console.wait_blocked());
  auto closed = std::async(std::launch::async, [&] { writer->close(); });
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready) << "close waited for the console";
  EXPECT_EQ(writer->waiting(), 0u);
  EXPECT_TRUE(writer->push("after close").ok());
  EXPECT_EQ(writer->waiting(), 0u) << "input kept after close";
  writer.reset();  // a second close, by the destructor
  EXPECT_EQ(console.taken(), "");
}

// A failed write is reported by the next push, once, which queues nothing;
// what waited when it failed is dropped.
TEST(TermInput, AWriteThatFailsLaterRejectsTheNextPush) {
  FakeConsole console;
  InputWriter writer(console, nullptr);
  ASSERT_TRUE(writer.push("first").ok());
  ASSERT_TRUE(console.wait_blocked());
  ASSERT_TRUE(writer.push("waiting behind").ok());
  console.fail_next("Input/output error");
  ASSERT_TRUE(console.wait_failed());
  EXPECT_TRUE(drained(writer)) << "the input waiting at the failure was kept";

  const Status reported = writer.push("rejected");
  ASSERT_FALSE(reported.ok());
  EXPECT_EQ(reported.error(), "Input/output error");
  EXPECT_EQ(writer.waiting(), 0u) << "the rejected input was queued";

  ASSERT_TRUE(writer.push("again").ok()) << "the failure was reported more than once";
  console.give(-1);
  EXPECT_TRUE(console.wait_taken("again")) << console.taken();
}

TEST(TermInput, EveryPushIsNotedAsTyping) {
  FakeConsole console;
  auto typed = std::make_shared<RecentInput>();
  InputWriter writer(console, typed);
  EXPECT_FALSE(typed->within(60s));
  ASSERT_TRUE(writer.push("k").ok());
  EXPECT_TRUE(typed->within(60s));
}

}  // namespace
}  // namespace orv
