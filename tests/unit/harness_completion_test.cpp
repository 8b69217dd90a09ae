// One-shot completions: parsing, the time limit, the running-process slot and
// cancellation, against the scripted fake CLI.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "app/dispatch.h"
#include "core/files.h"
#include "harness/cli.h"
#include "harness/completion.h"
#include "harness_test_support.h"
#include "support.h"

namespace orv {
namespace {

using test::FakeClaude;
using test::TestServices;
using namespace std::chrono_literals;

// What follows this prefix is the JSON reader's own wording, so the tests compare only the
// beginning.
const char* kParseFailure = "Could not parse local CLI output: ";

TEST(ParseCompletion, FollowsTheOutputRules) {
  struct Case {
    std::string output;
    bool ok;
    std::string text;
    uint64_t in, out;
    std::optional<std::string> error;
  };
  // The three input counts add up to one figure, 10 + 5 + 2 = 17; the output count stays apart as
  // 7.
  const std::string usage =
      R"("usage":{"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":2,"output_tokens":7})";
  // A count that is negative, fractional or not a number adds nothing, so 1.5, -1 and 3 give 3.
  // Only a boolean true in is_error marks a failure; the text "true" doesn't. A blank result fails
  // even without the flag, and the error is the result text itself, or the general message when
  // that text is empty. A byte that isn't UTF-8 becomes U+FFFD. That literal is split after the
  // escape because the following b would be read as another hex digit.
  const std::vector<Case> cases = {
      {R"({"result":"Answer","is_error":false,)" + usage + "}", true, "Answer", 17, 7, std::nullopt},
      {"\n  {\"result\":\"Spaced\",\"is_error\":false}\n\n", true, "Spaced", 0, 0, std::nullopt},
      {R"({"result":"x","usage":{"input_tokens":1.5,"cache_read_input_tokens":-1,"cache_creation_input_tokens":3,"output_tokens":-1}})",
       true, "x", 3, 0, std::nullopt},
      {R"({"result":"x","usage":{"input_tokens":"10","output_tokens":null}})", true, "x", 0, 0, std::nullopt},
      {R"({"result":"no flag means no error"})", true, "no flag means no error", 0, 0, std::nullopt},
      {R"({"result":"text flag","is_error":"true"})", true, "text flag", 0, 0, std::nullopt},
      {R"({"result":"","is_error":false,)" + usage + "}", false, "", 17, 7, "Local generation failed."},
      {R"({"result":"   ","is_error":false})", false, "   ", 0, 0, "   "},
      {R"({"result":"Refused","is_error":true})", false, "Refused", 0, 0, "Refused"},
      {R"({"result":5,"is_error":false})", false, "", 0, 0, "Local generation failed."},
      {R"([1,2])", false, "", 0, 0, "Local generation failed."},
      {"{\"result\":\"a\xff"
       "b\"}",
       true,
       "a\xEF\xBF\xBD"
       "b",
       0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = parse_completion(c.output);
    EXPECT_EQ(r.ok, c.ok) << c.output;
    EXPECT_EQ(r.text, c.text) << c.output;
    EXPECT_EQ(r.input_tokens, c.in) << c.output;
    EXPECT_EQ(r.output_tokens, c.out) << c.output;
    EXPECT_EQ(r.error, c.error) << c.output;
  }
  // Text ahead of the JSON makes the whole output unparsable; the reader doesn't search for an
  // object further on.
  for (const std::string unparsable : {"", "   ", "Warning: something\n{\"result\":\"x\"}", "{\"result\":"}) {
    const auto r = parse_completion(unparsable);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.input_tokens + r.output_tokens, 0u);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->rfind(kParseFailure, 0), 0u) << *r.error;
    // Something must follow the prefix, so the reader's reason is passed on.
    EXPECT_GT(r.error->size(), std::string(kParseFailure).size());
  }
  // The reader's error quotes what it read last: never more than an excerpt of it.
  const auto flood = parse_completion("{\"result\":\"" + std::string(4000000, 'f'));
  // The string is never closed, so the reader fails after four million characters, yet the message
  // must stay short enough to show.
  ASSERT_TRUE(flood.error);
  EXPECT_EQ(flood.error->rfind(kParseFailure, 0), 0u) << *flood.error;
  EXPECT_LT(flood.error->size(), 1000u);
  // The dump is compared as text, which fixes the key names, their order, and a null error on
  // success.
  EXPECT_EQ(parse_completion(R"({"result":"x"})").to_json().dump(),
            R"({"ok":true,"text":"x","input_tokens":0,"output_tokens":0,"error":null})");
}

TEST(CompletionLimit, ClampsToOneMinuteUpToHalfAnHour) {
  // No value means 600 seconds. UINT64_MAX checks that clamping comes before the conversion to
  // signed seconds: converted first it would be -1 and end up as 60, not 1800.
  const std::vector<std::pair<std::optional<uint64_t>, int64_t>> cases = {
      {0, 60}, {30, 60}, {60, 60}, {61, 61}, {1800, 1800}, {5000, 1800}, {UINT64_MAX, 1800}, {std::nullopt, 600}};
  for (const auto& [given, secs] : cases) EXPECT_EQ(completion_limit(given).count(), secs);
}

// Gives each test its own services, folders and scripted CLI. Tests that need a completion in
// flight start it on another thread and follow it through the slot, which holds the process id
// that a cancel will act on.
class CompletionTest : public ::testing::Test {
 protected:
  // The paths are read from the services at each call, so a test that changes them has to build a
  // new request afterwards.
  CompletionRequest request(std::string user = "Summarise this", std::chrono::seconds limit = 30s) {
    return CompletionRequest{.config_dir = t.services.paths.config_dir,
                             .work_dir = work_dir(),
                             .system_prompt = "System & rules\nline two",
                             .user_prompt = std::move(user),
                             .model = std::nullopt,
                             .limit = limit};
  }
  std::optional<uint32_t> slot() { return t.state.brain_cancel.pid.copy(); }
  // Returns a reference, so a test that points the services at another folder sees the new path
  // here at once.
  const std::filesystem::path& work_dir() { return t.services.paths.completion_work_dir; }
  // Waits until the slot holds something other than `not_this`.
  std::optional<uint32_t> wait_for_slot(std::optional<uint32_t> not_this = std::nullopt) {
    // Gives up after about 10 seconds (1000 waits of 10 ms). With no argument, whatever process id
    // is held is accepted, since a held value never equals an empty optional.
    for (int i = 0; i < 1000; ++i) {
      const auto held = slot();
      if (held && held != not_this) return held;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Declared before the fake, which takes its record folder from it; members are built in this
  // order and destroyed in reverse.
  TestServices t;
  FakeClaude fake{t.dir.path() / "rec"};
};

TEST_F(CompletionTest, RunsTheToolWithItsArgumentsAndReportsTheAnswer) {
  fake.output(R"({"result":"Short answer","is_error":false,"usage":{"input_tokens":3,"output_tokens":4}})");
  // The outer spaces must reach the tool as they are: blankness is tested on the prompt, but the
  // prompt isn't trimmed.
  auto req = request("  Question?  ");
  req.model = "haiku";
  const auto r = run_completion(t.processes, req, t.state.brain_cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to_json().dump(),
            R"({"ok":true,"text":"Short answer","input_tokens":3,"output_tokens":4,"error":null})");

  // The system prompt travels in a file and the user prompt on standard input, so neither shows up
  // in the arguments.
  const std::string system_file = test::path_text(t.services.paths.config_dir / "studio-system.txt");
  EXPECT_EQ(fake.argv(),
            (std::vector<std::string>{"-p", "--output-format", "json", "--append-system-prompt-file", system_file,
                                      "--model", "haiku", "--tools", "", "--strict-mcp-config"}));
  // Not the configuration folder, which holds the tool server's token: a
  // private folder with nothing in it.
  EXPECT_EQ(fake.cwd(), work_dir().string());
  // symlink_status doesn't follow links, so a link to a folder would not pass as the folder
  // itself.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(work_dir())));
#ifndef _WIN32  // Windows: the folder keeps the access its parent passes on
  struct stat st {};
  ASSERT_EQ(::lstat(work_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
#endif
  EXPECT_TRUE(std::filesystem::is_empty(work_dir()));
  EXPECT_EQ(fake.stdin_bytes(), "  Question?  ");
  EXPECT_EQ(test::read_all(system_file), "System & rules\nline two");
  EXPECT_EQ(slot(), std::nullopt);

  // This spelling isn't passed on: the list above has 10 entries, and without --model and its
  // value 8 remain.
  req.model = "Sonnet";
  ASSERT_TRUE(run_completion(t.processes, req, t.state.brain_cancel));
  EXPECT_EQ(fake.argv().size(), 8u);
}

TEST_F(CompletionTest, ABlankPromptIsRefusedBeforeAnyFileIsWritten) {
  // Spaces, tabs and line ends alone count as blank. The missing folders below show that the
  // refusal came before any setup.
  const auto r = run_completion(t.processes, request(" \n\t "), t.state.brain_cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Empty prompt.");
  EXPECT_FALSE(std::filesystem::exists(t.services.paths.config_dir));
  EXPECT_FALSE(std::filesystem::exists(work_dir()));
  EXPECT_FALSE(fake.ran());
}

TEST_F(CompletionTest, FileFailuresRefuseWithTheSystemText) {
  auto req = request();
  ASSERT_TRUE(files::write_file(t.dir.path() / "blocker", "x"));
  // A plain file stands where a parent folder is needed, so the configuration folder can't be
  // created. Only a non-empty message is asked for here.
  req.config_dir = t.dir.path() / "blocker" / "config";
  const auto r = run_completion(t.processes, req, t.state.brain_cancel);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());

  // Here the configuration folder is fine, but a folder occupies the name of the system prompt
  // file, so the write itself fails.
  std::filesystem::create_directories(t.services.paths.config_dir / "studio-system.txt");
  const auto w = run_completion(t.processes, request(), t.state.brain_cancel);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Is a directory");
  EXPECT_FALSE(fake.ran());
}

// The same folder for every run, made private again if it was opened up, and
// refused, before anything starts, when it is not a private folder of ours.
TEST_F(CompletionTest, TheWorkingFolderIsPrivateOrTheCompletionIsRefused) {
  fake.output(R"({"result":"fine","is_error":false})");
  std::filesystem::create_directories(work_dir());
  // Opened to everyone, the folder must be narrowed back to 0700 by the run and not refused.
  std::filesystem::permissions(work_dir(), std::filesystem::perms::all);
  ASSERT_TRUE(run_completion(t.processes, request(), t.state.brain_cancel));
  EXPECT_EQ(fake.cwd(), work_dir().string());
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(work_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
#endif
  // The run above left its record; with that gone, fake.ran() below tells whether a refused
  // completion started the tool after all.
  std::filesystem::remove_all(t.dir.path() / "rec");

  const auto elsewhere = t.dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  struct Case {
    std::string name;
    std::function<bool()> make;  // false: the case cannot be made here
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a link to a folder", [&] { return !test::make_link(elsewhere, work_dir(), true); }, "it is a link"},
      {"a file", [&] { return files::write_file(work_dir(), "x").ok(); }, "it is not a folder"},
      {"under a file",
       [&] {
         // From here work_dir() names a path below a plain file, so creating the folder fails and
         // the reason is the system's own text.
         t.services.paths.completion_work_dir = t.dir.path() / "blocker" / "work";
         return files::write_file(t.dir.path() / "blocker", "x").ok();
       },
       "Not a directory"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case made. A link is removed itself, and the folder it points to
    // stays.
    std::filesystem::remove_all(work_dir());
    if (!c.make()) continue;  // no links where the system makes none (Wine)
    const auto r = run_completion(t.processes, request(), t.state.brain_cancel);
    ASSERT_FALSE(r) << c.name;
    // The message names the folder as well as the reason, so a user can find what has to be moved
    // away.
    EXPECT_EQ(r.error(), "The completion folder " + work_dir().string() + " cannot be made private: " + c.reason)
        << c.name;
    EXPECT_FALSE(fake.ran()) << c.name;
  }

#ifndef _WIN32  // another user's folder: owners are POSIX's check
  // Another user's folder (the test can only make one when it runs as root).
  t.services.paths.completion_work_dir = t.dir.path() / "theirs";
  std::filesystem::create_directories(work_dir());
  // Changing the owner fails for an ordinary user, and the check is then skipped.
  if (::chown(work_dir().c_str(), 65534, 65534) == 0) {
    const auto r = run_completion(t.processes, request(), t.state.brain_cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The completion folder " + work_dir().string() + " cannot be made private: it belongs to another user");
    EXPECT_FALSE(fake.ran());
  }
#endif
}

TEST_F(CompletionTest, AnAnswerPastTheBoundIsAFailureAndIsNotKept) {
  fake.scenario("script");
  fake.set("FAKE_CLAUDE_SCRIPT", test::path_text(t.dir.path() / "script.txt"));
  // The script produces one JSON string of 200 million characters, far past the bound, without
  // storing such a file.
  ASSERT_TRUE(files::write_file(t.dir.path() / "script.txt", "text {\"result\":\"\nrepeat 200000000 r\ntext \"}\n"));
  test::reset_peak_memory();
  // Taken after the peak is reset, so the difference covers only this completion.
  const size_t before = test::resident_memory_bytes();
  const auto r = run_completion(t.processes, request("q", 60s), t.state.brain_cancel);
  const size_t peak = test::peak_memory_bytes();
  std::cout << "[ memory   ] peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB before\n";
  // Output that is too large is a completed call with a failing record, not a refusal, so the
  // result itself is present.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->to_json().dump(),
      R"({"ok":false,"text":"","input_tokens":0,"output_tokens":0,"error":"Local CLI output was larger than 8 MiB."})");
  // Keeping the whole answer would need about 200 MB, so this catches a reader that checks the
  // size only after collecting everything.
  EXPECT_LT(peak, before + 4 * kMaxCliLineBytes);
  EXPECT_EQ(slot(), std::nullopt);
}

TEST_F(CompletionTest, OutputLargerThanAPipeIsDrainedWhileTheToolRuns) {
  // Written by a script: an environment variable holds at most 32767
  // characters on Windows.
  const std::string big(100000, 'w');
  fake.scenario("script");
  fake.set("FAKE_CLAUDE_SCRIPT", test::path_text(t.dir.path() / "script.txt"));
  ASSERT_TRUE(files::write_file(t.dir.path() / "script.txt",
                                "text {\"result\":\"\nrepeat 100000 w\ntext \",\"is_error\":false}\n"));
  // If the output were read only after the tool's exit, the tool would block on a full pipe and
  // the call would run into its 20-second limit.
  const auto r = run_completion(t.processes, request("q", 20s), t.state.brain_cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->text, big);
}

TEST_F(CompletionTest, AMissingToolIsAParseFailureNotARejection) {
  test::ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  // Nobody reads this large prompt, and the failed write must not turn into a refusal. The call
  // goes on, finds no output, and reports that as a parse failure.
  const auto r = run_completion(t.processes, request(std::string(100000, 'p')), t.state.brain_cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->error->rfind(kParseFailure, 0), 0u);
  EXPECT_EQ(slot(), std::nullopt);
}

TEST_F(CompletionTest, TimeOutEndsTheTreeAndNamesTheSecondsUsed) {
  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.scenario("hang");
  fake.set("FAKE_CLAUDE_MARKER", m);
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_completion(t.processes, request("q", 1s), t.state.brain_cancel);
  ASSERT_TRUE(r) << r.error();
  // Only the lower bound is checked: the message must not claim a second that hadn't passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(
      r->to_json().dump(),
      R"({"ok":false,"text":"","input_tokens":0,"output_tokens":0,"error":"Local generation timed out after 1s."})");
  // The marker is carried by the processes the fake starts as well, so this covers the whole tree
  // and not just the tool.
  EXPECT_TRUE(test::live_with_marker(m).empty());
  EXPECT_EQ(slot(), std::nullopt);
}

TEST_F(CompletionTest, TheLimitCoversDescendantsThatKeepTheOutputOpen) {
  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.scenario("linger");
  fake.set("FAKE_CLAUDE_MARKER", m);
  // Run on another thread so that the test can stop waiting if the limit fails to end the call.
  auto running = std::async(std::launch::async,
                            [&] { return run_completion(t.processes, request("q", 1s), t.state.brain_cancel); });
  if (running.wait_for(30s) != std::future_status::ready) {
    // A future from std::async waits for its task when it is destroyed. Without ending the
    // processes that hold the output, leaving the test here would block as long as they live.
    test::kill_marked(m);
    FAIL() << "the call outlived its limit while the output was held open";
  }
  const auto r = running.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->error, "Local generation timed out after 1s.");
  EXPECT_TRUE(test::live_with_marker(m).empty());
  EXPECT_EQ(slot(), std::nullopt);
}

TEST_F(CompletionTest, ACancelAfterTheToolExitedReachesWhatHoldsTheOutput) {
  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.scenario("linger");
  fake.set("FAKE_CLAUDE_MARKER", m);
  // The limit of 600 seconds is far beyond the waits below, so only the cancel can end this call
  // in time.
  auto running = std::async(std::launch::async,
                            [&] { return run_completion(t.processes, request("q", 600s), t.state.brain_cancel); });
  const auto pid = wait_for_slot();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(test::wait_for_marked(m, 2));
  // The tool has exited; the call still waits for the end of its output, and
  // the slot still names it.
  test::wait_until_ended(static_cast<int>(*pid), 10s);
  // Clearing the slot at the tool's exit would leave the cancel nothing to act on while its
  // descendants still hold the output.
  EXPECT_EQ(slot(), pid);

  EXPECT_EQ(t.call("brain_cancel", Json::object()).value(), true);
  EXPECT_TRUE(test::live_with_marker(m).empty());
  if (running.wait_for(20s) != std::future_status::ready) {
    test::kill_marked(m);
    FAIL() << "the cancel left the output held open";
  }
  const auto r = running.get();
  ASSERT_TRUE(r) << r.error();
  // The tool had already written its answer, so the cancel only ends the wait for the end of
  // output and the text is still reported.
  EXPECT_EQ(r->text, "early");
  EXPECT_EQ(slot(), std::nullopt);
}

TEST_F(CompletionTest, CancelEndsTheRunningCompletionWhichThenReportsAFailure) {
  // With an empty slot the command answers false, which tells the caller that nothing was running.
  EXPECT_EQ(t.call("brain_cancel", Json::object()).value(), false);

  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.scenario("hang");
  fake.set("FAKE_CLAUDE_MARKER", m);
  auto running = std::async(std::launch::async,
                            [&] { return run_completion(t.processes, request("q", 60s), t.state.brain_cancel); });
  ASSERT_TRUE(wait_for_slot());
  // The slot can be filled before the tool has started its children. Waiting for all three marked
  // processes makes the check after the cancel cover the full tree.
  ASSERT_TRUE(test::wait_for_marked(m, 3));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.call("brain_cancel", Json::object()).value(), true);
  EXPECT_TRUE(test::live_with_marker(m).empty());  // dead before brain_cancel returned
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  const auto r = running.get();
  ASSERT_TRUE(r) << r.error();  // not "process error": the cancel left the reaping to the completion
  EXPECT_FALSE(r->ok);
  EXPECT_TRUE(r->error);
  // The completion empties the slot when it returns, so the second cancel below finds nothing and
  // answers false again.
  EXPECT_EQ(slot(), std::nullopt);
  EXPECT_EQ(t.call("brain_cancel", Json::object()).value(), false);
}

TEST_F(CompletionTest, AnEarlierCompletionEndingLeavesTheNewerOneCancellable) {
  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.scenario("hang");
  fake.set("FAKE_CLAUDE_MARKER", m);
  // The two limits set the order: the older call ends by itself after 1 second, while the newer
  // one, with 60 seconds, is still running.
  auto older = std::async(std::launch::async,
                          [&] { return run_completion(t.processes, request("a", 1s), t.state.brain_cancel); });
  // Read before the newer call starts, since that call overwrites the slot and this id is needed
  // to recognise the change.
  const auto older_pid = wait_for_slot();
  ASSERT_TRUE(older_pid);
  auto newer = std::async(std::launch::async,
                          [&] { return run_completion(t.processes, request("b", 60s), t.state.brain_cancel); });
  const auto newer_pid = wait_for_slot(older_pid);
  ASSERT_TRUE(newer_pid);

  const auto first = older.get();  // times out after 1 s
  ASSERT_TRUE(first);
  EXPECT_EQ(first->error, "Local generation timed out after 1s.");
  // A call that ends may clear the slot only while it holds that call's own id; otherwise the
  // cancel below would miss the newer one.
  EXPECT_EQ(slot(), newer_pid);

  EXPECT_TRUE(cancel_completion(t.processes, t.state.brain_cancel));
  ASSERT_EQ(newer.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(newer.get()->ok);
  // Both calls share the marker, so an empty list shows that the timeout and the cancel each ended
  // their own processes.
  EXPECT_TRUE(test::live_with_marker(m).empty());
}

TEST_F(CompletionTest, TheCommandReadsItsArgumentsAndAnswersWithTheRecord) {
  fake.output(R"({"result":"Done","is_error":false})");
  // An empty system prompt and a null model are accepted; only the user prompt must have content.
  const auto r =
      t.call("brain_complete", {{"systemPrompt", ""}, {"userPrompt", "go"}, {"model", nullptr}, {"timeoutSecs", 5}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().dump(), R"({"ok":true,"text":"Done","input_tokens":0,"output_tokens":0,"error":null})");
  // The model and the time limit are left out altogether, and the call still gets as far as the
  // prompt check, so both are optional.
  EXPECT_EQ(t.call("brain_complete", {{"systemPrompt", "s"}, {"userPrompt", " "}}).error(), "Empty prompt.");
}

}  // namespace
}  // namespace orv
