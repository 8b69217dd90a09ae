// Pim's conversational turns: rejections, the argument list, the stream relay
// and the time limit, against the scripted fake CLI.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <thread>

#include "app/dispatch.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "harness/commands.h"
#include "harness/harness.h"
#include "harness_test_support.h"
#include "support.h"

namespace orv {
namespace {

using test::FakeClaude;
using test::TestServices;

// Runs Pim's turns through pim_turn, the send_turn command and relay_line, and checks what comes
// back. The fixture writes a connection file and puts the fake CLI on PATH; the fake picks its
// behaviour from environment variables and records what it received under "rec", while the relayed
// events collect in the test services. The environment belongs to the whole process, so a scenario
// or script has to be set before the turn starts. FloodTest builds on the same fixture with
// scripted output, a log file of its own and memory measurements. The last test feeds relay_line
// directly and starts no process.
class TurnTest : public ::testing::Test {
 protected:
  // A turn is refused when orvaneos-mcp.json is missing, so it must exist before any test calls
  // turn(). An empty object is enough here.
  void SetUp() override {
    ASSERT_TRUE(files::ensure_private_dir(config_dir()));
    ASSERT_TRUE(files::write_file(config_dir() / "orvaneos-mcp.json", "{}"));
  }
  const std::filesystem::path& config_dir() { return t.services.paths.config_dir; }
  // The 30 second default is only a backstop for turns that end by themselves. Tests of the limit
  // pass a shorter one.
  Result<TurnResult> turn(std::string_view message, std::optional<std::string> session = std::nullopt,
                          std::optional<std::string> model = std::nullopt,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return pim_turn(t.services, message, std::move(session), model, limit);
  }
  // Returns the payloads in the order they were broadcast. A wrong event name fails the test but
  // its payload is still returned, so the counts the callers check stay complete.
  std::vector<Json> payloads() {
    std::vector<Json> out;
    for (const auto& [name, payload] : t.events.events()) {
      EXPECT_EQ(name, "local-pim://event");
      out.push_back(payload);
    }
    return out;
  }

  // Must stay declared before fake, whose initializer reads t.dir. Destruction runs the other way
  // round, so the environment is restored before the services go.
  TestServices t;
  FakeClaude fake{t.dir.path() / "rec"};
};

TEST_F(TurnTest, RefusesBlankMessagesAndMissingConnectionBeforeStartingAnything) {
  // The last entry is a no-break space in UTF-8, so blank means more than ASCII white space. The
  // connection file is still in place here, which shows that blankness alone causes the refusal.
  for (const char* blank : {"", "   ", "\t\n", "\xC2\xA0"}) {
    auto r = turn(blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Empty message.");
  }
  std::filesystem::remove(config_dir() / "orvaneos-mcp.json");
  auto r = turn("hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Connect your OrvaneOS tools first (paste a connection token).");
  // The fake's argv record is missing, so the CLI was not started; the next check shows that the
  // refusal also comes before the persona is written.
  EXPECT_FALSE(fake.ran());
  EXPECT_FALSE(std::filesystem::exists(config_dir() / "pim-persona.txt"));

  // The command reads the same way; a blank message is refused even without a connection.
  EXPECT_EQ(t.call("send_turn", {{"message", "  "}}).error(), "Empty message.");
}

TEST_F(TurnTest, APersonaThatCannotBeWrittenRefusesWithTheSystemText) {
  // A folder where the file belongs makes the write fail whatever rights the user running the test
  // has.
  std::filesystem::create_directory(config_dir() / "pim-persona.txt");
  auto r = turn("hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_FALSE(fake.ran());
}

TEST_F(TurnTest, StartsTheToolWithTheTurnArgumentsPersonaAndUntrimmedMessage) {
  auto r = turn("  hello & goodbye \n", "sess&calc|x", "sonnet");
  ASSERT_TRUE(r) << r.error();
  const std::string dir = config_dir().string();
  // Eleven fixed arguments come first, then the session pair, the model pair and the tools pair.
  // The message is not among them, as it travels on standard input. The closing empty argument can
  // be checked because the record ends each argument with a NUL, so an empty one still yields an
  // entry.
  EXPECT_EQ(fake.argv(), (std::vector<std::string>{
                             "-p", "--output-format", "stream-json", "--verbose", "--strict-mcp-config", "--mcp-config",
                             test::path_text(config_dir() / "orvaneos-mcp.json"), "--allowedTools", "mcp__orvaneos__*",
                             "--append-system-prompt-file", test::path_text(config_dir() / "pim-persona.txt"),
                             "--resume", "sess&calc|x", "--model", "sonnet", "--tools", ""}));
  EXPECT_EQ(fake.cwd(), dir);
  EXPECT_EQ(fake.stdin_bytes(), "  hello & goodbye \n");

  const std::string persona = test::read_all(test::path_text(config_dir() / "pim-persona.txt"));
  EXPECT_EQ(persona, pim_persona());
  // Counts bytes, not characters: the dash in the first sentence alone takes three. Any edit to
  // the persona text has to update this number.
  EXPECT_EQ(persona.size(), 1452u);
  EXPECT_TRUE(text::starts_with(persona, "You are Pim \xE2\x80\x94 the executive assistant built into OrvaneOS,"));
  EXPECT_TRUE(text::ends_with(persona, "running on their own AI subscription."));
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t nl = persona.find('\n', start);
    lines.push_back(persona.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // Has to come before start moves on: npos + 1 wraps to 0 and the loop would begin again at the
    // first line. The text after the last newline counts as a line, so ten lines mean nine
    // newlines.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "How to behave:");
  EXPECT_EQ(lines[8], "");
}

// npm installs the CLI as a launcher of its own (on Windows a batch file,
// which the command interpreter parses a second time): what a shell would
// act on still reaches the CLI unchanged, and the turn is relayed.
TEST_F(TurnTest, TheCliInstalledByNpmGetsTheSameArgumentsAndInput) {
  test::ScopedEnv env;
  const auto bin = t.dir.path() / "npm-bin";
  test::write_npm_style_launcher(bin);
  // PATH is replaced, not extended with path_with, because the fixture has already put the fake's
  // own folder on it. If that folder stayed, the fake could be found there and the launcher would
  // go untested.
  env.set("PATH", test::path_text(bin) + test::kPathSeparator + test::path_without_claude());
  auto r = turn("  hello & goodbye | (x) ^ <y> \n", "sess&calc|x", "sonnet");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json(), Json::parse(R"({"session_id":"sess-2","ok":true,"error":null})"));
  const auto argv = fake.argv();
  ASSERT_GE(argv.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 6, argv.end()),
            (std::vector<std::string>{"--resume", "sess&calc|x", "--model", "sonnet", "--tools", ""}));
  EXPECT_EQ(fake.stdin_bytes(), "  hello & goodbye | (x) ^ <y> \n");
  EXPECT_EQ(payloads().size(), 3u);
}

TEST_F(TurnTest, ResumeAndModelOnlyWhenTheyApply) {
  struct Case {
    std::optional<std::string> session, model;
    std::vector<std::string> tail;
  };
  // An empty session and the model "default" add nothing. Model names match by exact case, so
  // "Opus" is dropped where "opus" is passed on, and "claude-3" is dropped too. Session ids go
  // through as given, even with a leading dash or spaces around them.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}},
      {"", "default", {}},
      {"abc", "Opus", {"--resume", "abc"}},
      {"-x", "opus", {"--resume", "-x", "--model", "opus"}},
      {std::nullopt, "haiku", {"--model", "haiku"}},
      {" s ", "claude-3", {"--resume", " s "}},
  };
  for (const auto& c : cases) {
    auto r = turn("hi", c.session, c.model);
    ASSERT_TRUE(r) << r.error();
    const auto argv = fake.argv();
    ASSERT_GE(argv.size(), 13u);
    // Cuts off the eleven fixed arguments in front and the "--tools" pair at the end. With "-x"
    // and "opus" there are 17 arguments, and positions 11 to 14 are the four expected ones. The
    // check for at least 13 keeps the range valid when the tail is empty.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 11, argv.end() - 2), c.tail) << c.session.value_or("(none)");
  }
}

TEST_F(TurnTest, RelaysTheStreamAndReportsItsOutcome) {
  struct Case {
    std::string scenario;
    std::optional<std::string> given;
    Json result;
    size_t events;
  };
  // The given session stands until the stream names one: "given" survives stream-no-flag but gives
  // way to "sess-b" in stream-no-closing, and an empty one stays "" where none at all becomes
  // null. A turn is ok only through a closing line whose flag is a real boolean false; a missing
  // or textual flag counts as failure but keeps the error text.
  const std::vector<Case> cases = {
      {"stream-ok", "old", Json::parse(R"({"session_id":"sess-2","ok":true,"error":null})"), 3},
      {"stream-error", std::nullopt, Json::parse(R"({"session_id":"sess-e","ok":false,"error":"Boom"})"), 1},
      {"stream-no-flag", "given", Json::parse(R"({"session_id":"given","ok":false,"error":"No flag"})"), 1},
      {"stream-flag-not-bool", std::nullopt, Json::parse(R"({"session_id":null,"ok":false,"error":"Text flag"})"), 1},
      {"stream-no-closing", "given", Json::parse(R"({"session_id":"sess-b","ok":false,"error":null})"), 2},
      {"stream-no-session", "", Json::parse(R"({"session_id":"","ok":true,"error":null})"), 1},
      {"stream-bad-utf8", std::nullopt, Json::parse(R"({"session_id":"sess-u","ok":false,"error":null})"), 1},
      {"stream-crlf", std::nullopt, Json::parse(R"({"session_id":"crlf-2","ok":true,"error":null})"), 2},
  };
  for (const auto& c : cases) {
    // New services for each case, so that the event count starts at zero. The fake can be shared,
    // since it is steered through the environment alone; turn() cannot be used, as it is tied to
    // t.
    TestServices fresh;
    ASSERT_TRUE(files::ensure_private_dir(fresh.services.paths.config_dir));
    ASSERT_TRUE(files::write_file(fresh.services.paths.config_dir / "orvaneos-mcp.json", "{}"));
    fake.scenario(c.scenario);
    auto r = pim_turn(fresh.services, "hi", c.given, std::nullopt, std::chrono::seconds(30));
    ASSERT_TRUE(r) << c.scenario << ": " << r.error();
    EXPECT_EQ(r->to_json().dump(), c.result.dump()) << c.scenario;  // key order included
    EXPECT_EQ(fresh.events.events().size(), c.events) << c.scenario;
  }
}

TEST_F(TurnTest, EventsCarryEachParsedLine) {
  auto r = turn("hi");
  ASSERT_TRUE(r);
  const auto p = payloads();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], Json::parse(R"({"type":"system","subtype":"init","session_id":"sess-1"})"));
  EXPECT_EQ(p[1]["message"]["content"][0]["text"], "Hi");
  EXPECT_EQ(p[2]["type"], "result");
}

TEST_F(TurnTest, AMissingToolEndsWithTheGivenSessionAndNoError) {
  test::ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  auto r = turn(std::string(100000, 'm'), "keep");  // more than a pipe holds, and nobody reads it
  ASSERT_TRUE(r) << r.error();
  // A CLI that cannot be found is not an error of the call: the turn comes back as a record that
  // is not ok.
  EXPECT_EQ(r->to_json(), Json::parse(R"({"session_id":"keep","ok":false,"error":null})"));
  EXPECT_TRUE(t.events.events().empty());
}

TEST_F(TurnTest, ATurnOverItsLimitEndsItsWholeTreeAndKeepsTheSessionSeen) {
  const std::string m = test::unique_marker();
  // Declared before the turn, so the helpers are killed even when an assertion leaves the test
  // early.
  test::MarkedCleanup cleanup(m);
  fake.scenario("hang");
  fake.set("FAKE_CLAUDE_MARKER", m);
  const auto start = std::chrono::steady_clock::now();
  auto r = turn("hi", "before", std::nullopt, std::chrono::milliseconds(1500));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json(),
            Json::parse(R"({"session_id":"sess-hang","ok":false,"error":"The turn timed out after 5 minutes."})"));
  // The lower bound shows that the turn ended through its limit and not by itself; the upper one,
  // that ending the processes does not drag on. The expected error text is the same whatever limit
  // was passed.
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_TRUE(test::live_with_marker(m).empty());
  EXPECT_EQ(payloads().size(), 1u);
}

TEST_F(TurnTest, TurnsSideBySideEachGetTheirOwnOutcome) {
  // Each thread fills only its own optional, and both are read after the joins, so no lock is
  // needed here.
  std::optional<Result<TurnResult>> a, b;
  std::thread first([&] { a.emplace(turn("one", "a")); });
  std::thread second([&] { b.emplace(turn("two", "b")); });
  first.join();
  second.join();
  ASSERT_TRUE(*a);
  ASSERT_TRUE(*b);
  EXPECT_TRUE((*a)->ok);
  EXPECT_TRUE((*b)->ok);
  // Both turns broadcast into the same recorder, three events each. Their order is left open,
  // because the two streams may interleave.
  EXPECT_EQ(payloads().size(), 6u);
}

TEST_F(TurnTest, TheCommandAnswersWithTheTurnRecord) {
  const auto r = t.call("send_turn", {{"message", "hi"}, {"sessionId", nullptr}, {"model", nullptr}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().dump(), R"({"session_id":"sess-2","ok":true,"error":null})");
}

// Floods from the CLI: what the program may hold of a line has a bound, the
// turn goes on past it and answers, and the log names what was skipped.
class FloodTest : public TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    log::set_stdout(false);
    ASSERT_TRUE(log::open_file(t.dir.path() / "logs", "OrvaneOS.log"));
    fake.scenario("script");
    fake.set("FAKE_CLAUDE_SCRIPT", test::path_text(t.dir.path() / "script.txt"));
  }
  void TearDown() override { log::close_file(); }
  void script(const std::string& body) { ASSERT_TRUE(files::write_file(t.dir.path() / "script.txt", body)); }
  std::string log_text() { return test::read_all((t.dir.path() / "logs" / "OrvaneOS.log").string()); }
  // The peak memory a step took beyond what was in use before it.
  template <class F>
  size_t peak_growth(F&& step) {
    // The reset must come before the reading of current use, and both before the step, so that
    // where the system allows a reset the peak covers the step alone.
    test::reset_peak_memory();
    const size_t before = test::resident_memory_bytes();
    step();
    const size_t peak = test::peak_memory_bytes();
    std::cout << "[ memory   ] peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB before\n";
    // The sizes are unsigned, so a peak below the starting value, such as 0 for unknown, would
    // wrap to a huge number without this test.
    return peak > before ? peak - before : 0;
  }
};

// What one line may cost at most: the reader's part of it and the line, with
// room for the allocator; far below the 200 MB sent.
constexpr size_t kLineCost = 6 * kMaxCliLineBytes;

TEST_F(FloodTest, A200MbLineIsSkippedAndTheTurnAnswersWithTheLinesAfterIt) {
  // The text, repeat and second line steps together make one line of just over 200,000,000 bytes.
  // It is valid JSON, so were it not skipped for its length it would appear as a third payload.
  script(R"(line {"type":"system","subtype":"init","session_id":"flood-1"}
text {"type":"user","session_id":"flood-x","message":{"content":[{"type":"tool_result","content":"
repeat 200000000 a
line "}]}}
line {"type":"result","is_error":false,"result":"Done","session_id":"flood-2"}
)");
  CommandResult r = Error{""};
  const size_t growth = peak_growth([&] { r = t.call("send_turn", {{"message", "hi"}, {"sessionId", "before"}}); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().dump(), R"({"session_id":"flood-2","ok":true,"error":null})");
  const auto p = payloads();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["session_id"], "flood-1");
  EXPECT_EQ(p[1]["type"], "result");
  EXPECT_LT(growth, kLineCost);
  const std::string logged = log_text();
  EXPECT_NE(logged.find("skipped a stream line longer than 8 MiB"), std::string::npos) << logged;
  // Keeps the skipped line's content out of the log: only a short notice may be written.
  EXPECT_LT(logged.size(), 4000u);
}

TEST_F(FloodTest, ALineWithoutEndRunsIntoTheLimitWithMemoryToSpare) {
  script(R"(line {"type":"system","session_id":"endless-1"}
text {"type":"assistant","text":"
forever a
)");
  Result<TurnResult> r = Error{""};
  const size_t growth = peak_growth([&] { r = turn("hi", std::nullopt, std::nullopt, std::chrono::seconds(3)); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json(),
            Json::parse(R"({"session_id":"endless-1","ok":false,"error":"The turn timed out after 5 minutes."})"));
  EXPECT_EQ(payloads().size(), 1u);
  EXPECT_LT(growth, kLineCost);
}

TEST_F(FloodTest, ALongLineThatIsNoJsonIsLoggedAsAShortExcerpt) {
  // About 2 MB stays under the 8 MiB at which a line is skipped for length, so this one is read
  // whole and then fails to parse, because its string is never closed. That gives the log message
  // with a colon instead of the one about length.
  script(R"(text {"text":"
repeat 2000000 b
line
line {"type":"result","is_error":false,"result":"ok","session_id":"after"}
)");
  auto r = turn("hi");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->session_id, "after");
  EXPECT_EQ(payloads().size(), 1u);
  const std::string logged = log_text();
  EXPECT_NE(logged.find("skipped a stream line: "), std::string::npos) << logged.substr(0, 2000);
  EXPECT_LT(logged.size(), 4000u);
}

// After a line that is not UTF-8 nothing more is relayed, but the tool's
// output is still read so it can end; one that writes on without end is ended
// at the turn's limit.
TEST_F(FloodTest, AToolWritingOnAfterABadLineIsEndedAtTheLimit) {
  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.set("FAKE_CLAUDE_MARKER", m);
  // The raw string leaves \xff and \n as backslash sequences in the script file, for the fake to
  // interpret.
  script(R"(line {"type":"system","session_id":"before-bad"}
line \xff
spawn y\n
)");
  // Runs on a thread of its own so that the test can give up after 30 seconds if the turn ignores
  // its 2 second limit.
  auto running =
      std::async(std::launch::async, [&] { return turn("hi", std::nullopt, std::nullopt, std::chrono::seconds(2)); });
  if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Must happen before the test returns. The future from std::async waits in its destructor for
    // the turn to finish, and it is destroyed before cleanup, which would therefore come too late
    // to free it.
    test::kill_marked(m);
    FAIL() << "the turn never answered";
  }
  const auto r = running.get();
  ASSERT_TRUE(r) << r.error();
  // Although the limit ended the tool, the error stays null, unlike a plain timeout.
  EXPECT_EQ(r->to_json(), Json::parse(R"({"session_id":"before-bad","ok":false,"error":null})"));
  EXPECT_TRUE(test::live_with_marker(m).empty());
}

TEST(RelayLine, ExaminesOnlyJsonLinesAndBroadcastsThem) {
  test::RecordingEvents events;
  TurnResult state{.session_id = "start"};
  // Covers blank lines, text that is no JSON, values cut short, and a complete value followed by
  // more text: the whole line has to be one JSON value.
  for (const char* skipped : {"", "   ", "\t", "not json", "{\"session_id\":\"x\"", "{} trailing", "[1,"}) {
    relay_line(skipped, state, "e://x", events);
  }
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(state.session_id, "start");

  relay_line(R"({"session_id":42})", state, "e://x", events);  // not a string: ignored, still broadcast
  EXPECT_EQ(state.session_id, "start");
  relay_line(R"(["array"])", state, "e://x", events);
  relay_line(R"("text")", state, "e://x", events);
  relay_line(R"({"type":"result","is_error":true,"result":"first"})", state, "e://x", events);
  EXPECT_EQ(state.error, "first");
  relay_line(R"({"type":"result","is_error":false,"result":"fine"})", state, "e://x", events);
  EXPECT_TRUE(state.ok);
  EXPECT_EQ(state.error, "first");  // success leaves the error text as it was
  // A failure whose result is not text clears the earlier "first" instead of leaving a stale
  // message.
  relay_line(R"({"type":"result","is_error":true,"result":7})", state, "e://x", events);
  EXPECT_FALSE(state.ok);
  EXPECT_EQ(state.error, std::nullopt);
  // The type is matched by exact case. The line before left ok false, so a wrongly accepted
  // "Result" would show by turning it true.
  relay_line(R"({"type":"Result","is_error":false})", state, "e://x", events);
  EXPECT_FALSE(state.ok);
  // One event for each of the seven valid lines, including those that changed nothing in the
  // state.
  EXPECT_EQ(events.events().size(), 7u);
  EXPECT_EQ(events.events()[1].second, Json::parse(R"(["array"])"));
}

}  // namespace
}  // namespace orv
