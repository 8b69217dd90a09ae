// The harness's parts that need no process: the standard-input feed, the
// line reader over a pipe, output excerpts and model names. Portable: these
// run on every system the program builds for.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "harness/cli.h"
#include "stream_support.h"

namespace orv {
namespace {

using test::read_to_end;

TEST(Feed, WritesEverythingThenCloses) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  const std::string big(1 << 20, 'q');  // far more than a pipe holds
  std::string got;
  std::thread reader([&] { got = read_to_end(pipe->read); });
  EXPECT_TRUE(feed_stdin(std::move(pipe->write), "  " + big + " é\n"));
  reader.join();  // only returns because the write end was closed
  EXPECT_EQ(got, "  " + big + " é\n");
}

TEST(Feed, AReaderThatIsGoneIsNoFailureAndNoSignal) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  (void)pipe->read.close();
  EXPECT_TRUE(feed_stdin(std::move(pipe->write), "hello"));  // SIGPIPE would have ended the test program
}

// Runs the line reader over bytes written to a pipe, `piece` bytes a write.
// A skipped line shows as kSkipped.
const std::string kSkipped = "<skipped>";
struct ReadOutcome {
  std::vector<std::string> lines;
  std::string error;
};
ReadOutcome read_lines(const std::string& bytes, size_t max_line = kMaxCliLineBytes, size_t piece = 7) {
  auto pipe = make_pipe();
  EXPECT_TRUE(pipe) << pipe.error();
  if (!pipe) return {};
  std::thread writer([&, w = std::move(pipe->write)]() mutable {
    for (size_t done = 0; done < bytes.size(); done += piece) {
      if (w.write_all(std::string_view(bytes).substr(done, piece))) break;
    }
  });
  LineReader reader(pipe->read, max_line);
  ReadOutcome out;
  for (;;) {
    const auto next = reader.next();
    if (next == LineReader::Next::Line) {
      out.lines.push_back(reader.line());
      continue;
    }
    if (next == LineReader::Next::TooLong) {
      out.lines.push_back(kSkipped);
      continue;
    }
    if (next == LineReader::Next::Error) out.error = reader.error();
    break;
  }
  writer.join();
  return out;
}

TEST(LineReader, SplitsLinesLikeTheStreamExpects) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::string error;
  };
  const std::string bad = "stream did not contain valid UTF-8";
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"a\nb\n", {"a", "b"}, ""},
      {"a\r\nb\r\n", {"a", "b"}, ""},
      {"last without newline", {"last without newline"}, ""},
      {"a\n\n\nb", {"a", "", "", "b"}, ""},
      {"cr\rinside\n", {"cr\rinside"}, ""},
      {"only \\r at the end\r", {"only \\r at the end\r"}, ""},
      {"\r\n", {""}, ""},
      {"é ✓ 😀\n", {"é ✓ 😀"}, ""},
      {"good\nbad \xff\nnever\n", {"good"}, bad},
      {"\xe2\x82\n", {}, bad},
      {std::string(200000, 'z') + "\n", {std::string(200000, 'z')}, ""},
  };
  for (const auto& c : cases) {
    const auto got = read_lines(c.bytes);
    EXPECT_EQ(got.lines, c.lines) << c.bytes.substr(0, 40);
    EXPECT_EQ(got.error, c.error) << c.bytes.substr(0, 40);
  }
}

TEST(LineReader, ALineOverTheBoundIsSkippedWhateverItHoldsAndTheNextOnesFollow) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A bound of 8 bytes.
  const std::vector<Case> cases = {
      {"12345678\n", {"12345678"}},
      {"12345678\r\n", {"12345678"}},  // the "\r" of "\r\n" is not the line's
      {"12345678", {"12345678"}},
      {"123456789\nnext\n", {kSkipped, "next"}},
      {"123456789\r\nnext", {kSkipped, "next"}},
      {"a\n" + std::string(100000, 'l') + "\nb\n", {"a", kSkipped, "b"}},
      {"123456789", {kSkipped}},
      {"123456789\n987654321\n\n", {kSkipped, kSkipped, ""}},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\nok\n", {kSkipped, "ok"}},  // never examined: no UTF-8 error
      {"1234567\xff\n", {}},                                             // within the bound it is
  };
  for (const size_t piece : {size_t{3}, size_t{1} << 20}) {
    for (const auto& c : cases) {
      const auto got = read_lines(c.bytes, 8, piece);
      EXPECT_EQ(got.lines, c.lines) << c.bytes.substr(0, 40) << " in pieces of " << piece;
      EXPECT_EQ(got.error, c.lines.empty() ? "stream did not contain valid UTF-8" : "") << c.bytes.substr(0, 40);
    }
  }
}

TEST(CliOutputExcerpt, KeepsShortTextAndCutsLongTextToAHead) {
  EXPECT_EQ(cli_output_excerpt(""), "");
  EXPECT_EQ(cli_output_excerpt("syntax error; last read: 'x'"), "syntax error; last read: 'x'");
  EXPECT_EQ(cli_output_excerpt(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(cli_output_excerpt(std::string(301, 'a')), std::string(300, 'a') + "\u2026");
  EXPECT_EQ(cli_output_excerpt(std::string(100000000, 'b')), std::string(300, 'b') + "\u2026");
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xF0\x9F\x98\x80";  // four bytes each
  EXPECT_EQ(cli_output_excerpt(wide), wide.substr(0, 1200) + "\u2026");
  EXPECT_EQ(cli_output_excerpt("bad \xff"), "bad \xEF\xBF\xBD");
  EXPECT_EQ(size_text(kMaxCliLineBytes), "8 MiB");
}

TEST(LineReader, ADeadlineEndsTheWaitAndReadingCanGoOn) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  LineReader reader(pipe->read);
  ASSERT_FALSE(pipe->write.write_all("par"));
  EXPECT_EQ(reader.next(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)), LineReader::Next::TimedOut);
  ASSERT_FALSE(pipe->write.write_all("tial\n"));
  EXPECT_EQ(reader.next(std::chrono::steady_clock::now() + std::chrono::seconds(5)), LineReader::Next::Line);
  EXPECT_EQ(reader.line(), "partial");
  ASSERT_FALSE(pipe->write.close());
  EXPECT_EQ(reader.next(), LineReader::Next::End);
}

TEST(Models, OnlyTheThreeExactNamesApply) {
  for (const char* m : {"opus", "sonnet", "haiku"}) EXPECT_TRUE(model_applies(std::string(m))) << m;
  for (const char* m : {"default", "Opus", "SONNET", "", " haiku", "opus ", "claude-opus-4"}) {
    EXPECT_FALSE(model_applies(std::string(m))) << m;
  }
  EXPECT_FALSE(model_applies(std::nullopt));
}

}  // namespace
}  // namespace orv
