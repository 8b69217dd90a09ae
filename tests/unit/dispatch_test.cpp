/*
 * Sends calls through a Dispatcher built on test services and checks who may call what, which
 * errors come back and on which thread. A call carries its window and origin; the grants are asked
 * first, then the arguments are read, then the handler runs, and the reply lands in an Outcome.
 * Synchronous answers are there when dispatch returns, while asynchronous ones arrive only as the
 * test runs the UI loop with run_until. Other tests read a real log file to check that floods of
 * calls are counted rather than written line by line, and compare the command table with fixed
 * lists.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "lib/services.h"
#include "support.h"

namespace orv {
namespace {

using test::TestServices;

constexpr const char* kLocal = "orvaneos://localhost";

// A reply fills either value or error and leaves the other as it was. When an Outcome is reused
// for several calls, the untouched field still shows an earlier answer, so check the field the
// latest call must have set.
struct Outcome {
  bool answered = false;
  bool ok = false;
  Json value;
  std::string error;
  std::thread::id thread;
};

// The reply keeps a reference to out, so the Outcome has to outlive the call. For an asynchronous
// command that means waiting for answered before the Outcome goes out of scope.
Reply record(Outcome& out) {
  return [&out](const CommandResult& r) {
    out.answered = true;
    out.ok = r.ok();
    if (r.ok())
      out.value = r.value();
    else
      out.error = r.error();
    out.thread = std::this_thread::get_id();
  };
}

// Members are built in the order they are declared, and later ones use earlier ones: grants reads
// t.config, and dispatcher is given all the others. Keep dispatcher last. GoogleTest makes a new
// fixture for each test, so events recorded in one are not seen in the next.
class DispatchTest : public ::testing::Test {
 protected:
  TestServices t;
  CommandRegistry registry = build_registry();
  Grants grants{t.config.operator_origin};
  TaskPool pool;
  Dispatcher dispatcher{registry, grants, t.services, t.state, pool};
};

TEST_F(DispatchTest, HealthcheckAnswersOkFromLocalPagesAndTheOperatorApp) {
  for (const Caller& caller : {Caller{"main", t.config.operator_origin}, Caller{"brain", kLocal}}) {
    Outcome out;
    dispatcher.dispatch(caller, "healthcheck", Json::object(), record(out));
    ASSERT_TRUE(out.answered) << "sync commands answer before dispatch returns";
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.value, "ok");
  }
}

TEST_F(DispatchTest, RefusalsComeFirstAndRunNothing) {
  // A refused call that would write a file leaves nothing behind.
  Outcome out;
  // The argument is well formed, so only the grants can be what refuses this call.
  dispatcher.dispatch({"main", t.config.operator_origin}, "vault_set_path", Json{{"path", "/tmp"}}, record(out));
  EXPECT_EQ(out.error, "Command vault_set_path not allowed by ACL");
  EXPECT_FALSE(std::filesystem::exists(t.services.paths.config_dir));

  // A command that does not exist gets the same wording as a forbidden one, so the answer does not
  // tell the caller which names exist.
  Outcome unknown;
  dispatcher.dispatch({"brain", kLocal}, "rm_rf", Json::object(), record(unknown));
  EXPECT_EQ(unknown.error, "Command rm_rf not allowed by ACL");
}

TEST_F(DispatchTest, ArgumentErrorsReachTheCaller) {
  Outcome out;
  dispatcher.dispatch({"pim-local", kLocal}, "send_turn", Json::object(), record(out));
  // send_turn is asynchronous, so its answer, even an argument error, is awaited through the UI
  // loop.
  t.ui.run_until([&] { return out.answered; });
  EXPECT_EQ(out.error,
            "invalid args `message` for command `send_turn`: command send_turn missing required key message");
}

// Bodies arrive as text; one nested beyond the limit is refused before any
// handler runs, after the grants, and the shell keeps answering.
TEST_F(DispatchTest, BodiesNestedTooDeepAreRefusedBeforeAnyHandlerRuns) {
  // 300000 levels is far beyond the limit of 512, and enough that code recursing once per level
  // could run out of stack.
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  const Caller site{"browser-view", "https://evil.example"};
  const Caller operator_app{"main", t.config.operator_origin};
  struct Case {
    Caller caller;
    std::string command;
    std::string body;
    std::string error;
  };
  // The error names the top-level key that holds the deep value, even one the command does not
  // declare, such as unused. A body that is itself a deep array has no key to name, hence the
  // different sentence. The last row is just as deep but not granted, and its ACL error shows that
  // the grants are asked first.
  const Case cases[] = {
      {site, "browse_report", R"({"payload":)" + deep + "}",
       "invalid args `payload` for command `browse_report`: invalid value: nested deeper than 512 levels"},
      {operator_app, "save_mcp_token", R"({"token":)" + deep + "}",
       "invalid args `token` for command `save_mcp_token`: invalid value: nested deeper than 512 levels"},
      {operator_app, "healthcheck", R"({"unused":)" + deep + "}",
       "invalid args `unused` for command `healthcheck`: invalid value: nested deeper than 512 levels"},
      {operator_app, "healthcheck", deep, "the arguments of command `healthcheck` are nested deeper than 512 levels"},
      {site, "save_mcp_token", R"({"token":)" + deep + "}", "Command save_mcp_token not allowed by ACL"},
  };
  for (const Case& c : cases) {
    Outcome out;
    dispatcher.dispatch_body(c.caller, c.command, c.body, record(out));
    ASSERT_TRUE(out.answered) << c.command << ": refused before dispatch returns, on the calling thread";
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(t.services.paths.config_dir)) << "no token was saved";
  // None of the refused calls reached the event sink.
  EXPECT_TRUE(t.events.events().empty());

  Outcome after;
  dispatcher.dispatch_body(operator_app, "healthcheck", "{}", record(after));
  EXPECT_EQ(after.value, "ok");
}

TEST_F(DispatchTest, BodiesWithinTheLimitAndMalformedBodiesReadAsBefore) {
  Outcome out;
  // The payload is 511 arrays deep, and the object around it makes 512 levels, exactly the limit.
  // Its text is 511 opening and 511 closing brackets, so the 1022 characters checked below mean it
  // arrived whole.
  dispatcher.dispatch_body({"terminal", kLocal}, "event:emit",
                           R"({"event":"x://y","payload":)" + std::string(511, '[') + std::string(511, ']') + "}",
                           record(out));
  EXPECT_TRUE(out.ok) << out.error;
  ASSERT_EQ(t.events.events().size(), 1u);
  EXPECT_EQ(t.events.events()[0].second.dump().size(), 1022u);

  // Text that does not parse is treated as a string value with a fixed placeholder, so the caller
  // gets the usual wrong-type sentence for the command's first argument instead of a parser
  // message.
  dispatcher.dispatch_body({"terminal", kLocal}, "event:emit", R"({"event":)", record(out));
  EXPECT_EQ(
      out.error,
      "invalid args `event` for command `event:emit`: invalid type: expected an object of arguments, found string "
      "\"<malformed JSON>\"");
  // An empty body is accepted by a command that takes no arguments.
  dispatcher.dispatch_body({"main", t.config.operator_origin}, "healthcheck", "", record(out));
  EXPECT_EQ(out.value, "ok");
}

// The sink learns which window listens only from calls the grants allowed
// and whose arguments were good.
TEST_F(DispatchTest, ListenAndUnlistenTellTheSinkWhichWindowListens) {
  Outcome out;
  dispatcher.dispatch({"terminal", kLocal}, "event:listen", Json{{"event", "terminal://data"}}, record(out));
  dispatcher.dispatch({"terminal", kLocal}, "event:unlisten", Json{{"event", "terminal://data"}}, record(out));
  dispatcher.dispatch({"browser-view", "https://evil.example"}, "event:listen", Json{{"event", "terminal://data"}},
                      record(out));
  EXPECT_EQ(out.error, "Command event:listen not allowed by ACL");
  // The grants allow this call, but 1 is not a string, so it fails while its arguments are read.
  dispatcher.dispatch({"terminal", kLocal}, "event:listen", Json{{"event", 1}}, record(out));
  EXPECT_FALSE(out.ok);
  using Note = std::tuple<std::string, std::string, bool>;
  // The flag is true for listen and false for unlisten. Comparing the whole list also proves that
  // the last two calls left no note.
  EXPECT_EQ(t.events.listening(),
            (std::vector<Note>{{"terminal", "terminal://data", true}, {"terminal", "terminal://data", false}}));
}

TEST_F(DispatchTest, AsyncCommandsReturnAtOnceAndAnswerOnTheUiThread) {
  Outcome out;
  dispatcher.dispatch({"brain", kLocal}, "vault_status", Json::object(), record(out));
  // This does not race with the pool: the answer is delivered on this thread, which cannot happen
  // before run_until is called below, however fast the handler finishes.
  EXPECT_FALSE(out.answered) << "async commands never answer inside dispatch";
  ASSERT_TRUE(t.ui.run_until([&] { return out.answered; }));
  EXPECT_EQ(out.thread, std::this_thread::get_id());
}

// Two slow async calls overlap: the second does not wait for the first.
CommandResult slow(const Args&, const Call&, Services&) {
  // Static, so both calls count in the same variables, and atomic, because pool threads use them
  // at the same time.
  static std::atomic<int> running{0};
  static std::atomic<int> peak{0};
  const int now = ++running;
  peak = std::max(peak.load(), now);
  // Long enough for the second call to start while the first is still in here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  --running;
  return Json(peak.load());
}

TEST_F(DispatchTest, TwoAsyncCommandsRunSideBySide) {
  // A registry and grants of its own keep the slow command out of the real table; the pool and
  // services are the fixture's.
  CommandRegistry slow_registry;
  ASSERT_TRUE(slow_registry.add({"slow", Kind::Async, {}, handler<slow>}));
  EXPECT_FALSE(slow_registry.add({"slow", Kind::Sync, {}, handler<slow>})) << "duplicates are refused";
  const Grants slow_grants(std::vector<CapabilitySet>{{"test", {{ContextKind::Local, ""}}, {"brain"}, {"slow"}}});
  Dispatcher d(slow_registry, slow_grants, t.services, t.state, pool);

  Outcome a, b;
  const auto start = std::chrono::steady_clock::now();
  d.dispatch({"brain", kLocal}, "slow", Json::object(), record(a));
  d.dispatch({"brain", kLocal}, "slow", Json::object(), record(b));
  ASSERT_TRUE(t.ui.run_until([&] { return a.answered && b.answered; }));
  // One after the other, the two calls would sleep 600 ms in total. Side by side they need about
  // 300 ms, which leaves some 250 ms for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
  EXPECT_EQ(std::max(a.value.get<int>(), b.value.get<int>()), 2);
}

// The records written while it lives, read back from a log file of its own.
class LogCapture {
 public:
  // Where the log goes is a setting of the whole process, so keep only one capture alive at a
  // time.
  LogCapture() {
    log::set_stdout(false);
    EXPECT_TRUE(log::open_file(dir_.path(), "test.log"));
  }
  // This body runs before dir_ is destroyed, so the log file is closed while its directory is
  // still there.
  ~LogCapture() {
    log::close_file();
    log::set_stdout(true);
  }
  // Opens the file afresh on each call, so it can be used while logging goes on and returns what
  // has been written by then.
  std::vector<std::string> lines() const {
    std::ifstream in(dir_.path() / "test.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string text() const {
    std::string all;
    for (const std::string& line : lines()) all += line + "\n";
    return all;
  }

 private:
  test::TempDir dir_;
};

// What a CallLog wrote: the calls it let through (as "+") and its counts (as
// "<n>"), in order.
class CallLogTest : public ::testing::Test {
 protected:
  using Clock = CallLog::Clock;
  static constexpr auto kWindow = std::chrono::seconds(10);

  // Calls of `subject` at the given times (seconds after t0).
  void calls(const std::string& subject, std::initializer_list<double> at) {
    for (const double seconds : at) {
      const auto now = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      // The times are made up, so windows of ten seconds pass without waiting. When admit says yes
      // the line is written here; the counts are written by call_log itself.
      if (call_log.admit(log::Level::Trace, subject, now)) log::trace("test", subject, " one by one");
    }
  }
  // The subject goes into the pattern as it stands, so use names without regex characters. The
  // bracket and space before it keep a short name from matching the end of a longer one.
  std::vector<std::string> written(const std::string& subject) const {
    std::vector<std::string> out;
    for (const std::string& line : capture.lines()) {
      std::smatch m;
      if (line.ends_with("] " + subject + " one by one")) out.push_back("+");
      if (std::regex_search(line, m, std::regex("\\] " + subject + ": ([0-9]+) more in ([0-9.]+) s, not logged"))) {
        out.push_back(m[1].str());
      }
    }
    return out;
  }

  // Declared before call_log, so the log file is open before call_log exists and is closed only
  // after it is gone.
  LogCapture capture;
  CallLog call_log{{.burst = 3, .window = kWindow}};
  const Clock::time_point t0 = Clock::now();
};

TEST_F(CallLogTest, AFloodIsCountedAndAQuietKindIsLoggedOneByOne) {
  struct Case {
    const char* what;
    std::initializer_list<double> at;
    std::vector<std::string> written;  // before flush()
  };
  // Row c traced with a burst of 3: the calls at 0, 1 and 2 are logged and the one at 3 is
  // counted. The call at 10 opens a new window and brings out the count 1, but the flood is still
  // on, so 10 and 11 are counted too. That window had only two calls, so at 20 the count 2 is
  // written and 20 and 21 are logged again.
  const Case cases[] = {
      {"a", {0, 1, 2}, {"+", "+", "+"}},
      // The fourth call of a window and on are counted; the count comes with
      // the next window, whose calls are counted only while the flood goes on.
      {"b", {0, 1, 2, 3, 4, 5, 11, 12}, {"+", "+", "+", "3"}},
      // A window with no more than `burst` calls ends the flood.
      {"c", {0, 1, 2, 3, 10, 11, 20, 21}, {"+", "+", "+", "1", "2", "+", "+"}},
      // So does a whole window without a call.
      {"d", {0, 1, 2, 3, 4, 25, 26}, {"+", "+", "+", "2", "+", "+"}},
      // Quiet windows one after the other are logged whole.
      {"e", {0, 1, 2, 10, 11, 12, 20}, {"+", "+", "+", "+", "+", "+", "+"}},
  };
  // Each subject starts again at 0 after the one before it has moved on, so the results also show
  // that subjects are counted apart.
  for (const Case& c : cases) calls(c.what, c.at);
  for (const Case& c : cases) EXPECT_EQ(written(c.what), c.written) << c.what;

  // What is still counted at the end is logged by flush(), once.
  call_log.flush();
  call_log.flush();
  // The 2 stands for the calls at 11 and 12, which no later window brought out. The second flush
  // adds nothing.
  EXPECT_EQ(written("b"), (std::vector<std::string>{"+", "+", "+", "3", "2"}));
  // Index 4 is row e, which had nothing counted; adjust it if rows are moved.
  EXPECT_EQ(written("e"), cases[4].written);
  const std::string text = capture.text();
  // The time runs from the first counted call to the last: 3 to 5 gives 2.0 s, and 11 to 12 gives
  // 1.0 s below.
  EXPECT_NE(text.find("TRACE [dispatch] b: 3 more in 2.0 s, not logged one by one"), std::string::npos) << text;
  EXPECT_NE(text.find("TRACE [dispatch] b: 2 more in 1.0 s, not logged one by one"), std::string::npos) << text;
}

TEST_F(DispatchTest, ASiteRepeatingACallWritesAFewLines) {
  LogCapture capture;
  const Caller site{"browser-view", "https://flood.example"};
  constexpr int kCalls = 20000;
  for (int i = 0; i < kCalls; ++i) {
    Outcome out;
    dispatcher.dispatch(site, "browse_report", Json{{"payload", i}}, record(out));
    ASSERT_TRUE(out.ok) << out.error;
  }
  // The same site's refused calls, with names as long as it likes.
  const std::string long_name(100000, 'n');
  for (int i = 0; i < 1000; ++i) {
    Outcome out;
    // Even rounds send the long name, so round 0 is among the first refusals, which are logged one
    // by one, and the shortened name can be found at the end. Both names are counted together
    // under the window, so changing names does not earn a site more lines.
    dispatcher.dispatch(site, i % 2 ? "vault_read" : long_name, Json::object(), record(out));
    ASSERT_FALSE(out.ok);
  }
  // Writes the counts still held back; without it the sums below would fall short.
  dispatcher.flush_log();

  long one_by_one = 0, counted = 0, refused = 0, refused_counted = 0;
  const std::regex count("\\] calls of browse_report from browser-view: ([0-9]+) more in");
  const std::regex refused_count("\\] refused calls from browser-view: ([0-9]+) more in");
  const auto lines = capture.lines();
  for (const std::string& line : lines) {
    std::smatch m;
    // Holds for the refusals with the 100000-character name too.
    EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
    if (line.find("TRACE [dispatch] call browse_report from browser-view (https://flood.example)") !=
        std::string::npos) {
      ++one_by_one;
    } else if (std::regex_search(line, m, count)) {
      counted += std::stol(m[1].str());
    } else if (std::regex_search(line, m, refused_count)) {
      refused_counted += std::stol(m[1].str());
    } else if (line.find("DEBUG [dispatch] refused ") != std::string::npos) {
      // Tested after the count pattern, since a count line also starts with the word refused and
      // could be taken for a single refusal.
      ++refused;
    }
  }
  // Each call is either logged or counted, so the two must add up exactly: no call is lost and
  // none is counted twice.
  EXPECT_EQ(one_by_one + counted, kCalls);
  EXPECT_EQ(refused + refused_counted, 1000);
  EXPECT_GE(one_by_one, 100);
  EXPECT_LT(lines.size(), 300u) << "instead of " << kCalls + 1000;
  const std::string text = capture.text();
  EXPECT_NE(text.find("refused " + std::string(64, 'n') + "… from browser-view"), std::string::npos)
      << "a long name is cut";
}

TEST(CommandTable, DeclaresEveryCommandOnce) {
  // A command added to or removed from the table must be changed here as well. The event: commands
  // used above are not part of this table.
  const std::set<std::string> published = {
      "healthcheck",   "app_navigate",   "ui_open_pim",    "ui_open_brain",    "ui_open_browser", "ui_open_terminal",
      "check_update",  "install_update", "harness_status", "save_mcp_token",   "send_turn",       "brain_complete",
      "brain_cancel",  "ollama_status",  "ollama_chat",    "vault_status",     "vault_set_path",  "vault_list",
      "vault_read",    "vault_write",    "vault_create",   "vault_chat",       "term_open",       "term_write",
      "term_resize",   "term_close",     "browse_open",    "browse_close",     "browse_read",     "browse_elements",
      "browse_report", "browse_act",     "browse_allow",   "browse_allowlist", "browse_current",  "browse_audit"};
  std::set<std::string> names;
  for (const Command& c : command_table()) {
    // The set comparison below cannot see a name declared twice, so the insertion checks for it.
    EXPECT_TRUE(names.insert(std::string(c.name)).second) << "duplicate " << c.name;
    EXPECT_NE(c.handler, nullptr) << c.name;
  }
  EXPECT_EQ(names, published);
  EXPECT_NO_THROW(build_registry());
}

TEST(CommandTable, Kinds) {
  const std::set<std::string> async = {"check_update",   "install_update", "harness_status", "send_turn",
                                       "brain_complete", "ollama_status",  "ollama_chat",    "vault_status",
                                       "vault_chat",     "browse_open",    "browse_read",    "browse_elements",
                                       "browse_act"};
  for (const Command& c : command_table()) {
    // Works in both directions: a listed command must be asynchronous, and one that is not listed
    // must not be.
    EXPECT_EQ(c.kind == Kind::Async, async.count(std::string(c.name)) == 1) << c.name;
  }
}

}  // namespace
}  // namespace orv
