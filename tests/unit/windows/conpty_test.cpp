// Terminal sessions in a pseudo console, with the system's cmd.exe as the
// shell (the program itself starts powershell.exe, which Wine lacks).
//
// Under Wine a pseudo console works only when wine's own standard output is
// a terminal, so CTest runs this program under script(1); a console that
// never shows the shell's prompt means there is none, and the tests say so
// and skip.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support.h"
#include "platform/windows/conpty_windows.h"
#include "platform/windows/registry_env.h"
#include "platform/windows/wide.h"

// clang-format off: it needs windows.h before it.
#include <tlhelp32.h>
// clang-format on

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::RecordingEvents;

// The session's output so far as text, and whether it ended.
struct Seen {
  std::string text;
  bool exited = false;
};

Seen seen(const RecordingEvents& events) {
  Seen out;
  for (const auto& [name, payload] : events.events()) {
    if (name == "terminal://exit") out.exited = true;
    if (name != "terminal://data") continue;
    EXPECT_LE(payload.size(), kTermReadBuffer);
    for (const auto& byte : payload) out.text += static_cast<char>(byte.get<int>());
  }
  return out;
}

template <class Pred>
bool wait_for(const RecordingEvents& events, Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred(seen(events))) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred(seen(events));
}

void type(TermSession& session, std::string_view text) {
  while (!text.empty()) {
    auto n = session.input().write_some(text);
    ASSERT_TRUE(n) << n.error();
    text.remove_prefix(*n);
  }
}

class ConPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TermOptions options;
    options.shell = backend_.login_shell({});
    options.env = win::shell_environment();
    auto opened = backend_.open(options, events_);
    ASSERT_TRUE(opened) << opened.error();
    session_ = std::move(*opened);
    // cmd prints its banner and prompt as it starts. Without a terminal on
    // wine's standard output, Wine's console hands over only its own opening
    // sequences (a clear screen and the window's title), and cmd's text goes
    // to wine's standard output instead.
    if (!wait_for(
            events_, [](const Seen& s) { return s.text.find('>') != std::string::npos; }, 10s))
      GTEST_SKIP() << "the shell's prompt never came out of the pseudo console (got \"" << seen(events_).text
                   << "\"): this process's standard output is no terminal, which Wine's pseudo console needs; "
                      "run the test under script";
  }

  win::ConPtyTerminal backend_{win::system_cmd_path()};
  RecordingEvents events_;
  std::unique_ptr<TermSession> session_;
};

TEST_F(ConPtyTest, EchoesInputAndEndsWhenTheShellExits) {
  type(*session_, "echo hi\r");
  EXPECT_TRUE(wait_for(events_, [](const Seen& s) { return s.text.find("hi\r\n") != std::string::npos; }))
      << seen(events_).text;
  EXPECT_FALSE(seen(events_).exited);
  type(*session_, "exit\r");
  EXPECT_TRUE(wait_for(events_, [](const Seen& s) { return s.exited; }));
  const auto all = events_.events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().first, "terminal://exit");
  EXPECT_TRUE(all.back().second.is_null());
  session_->close();
  EXPECT_EQ(events_.events().size(), all.size());
}

// The processes whose parent is pid.
std::vector<DWORD> children_of(DWORD pid) {
  std::vector<DWORD> out;
  win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
    if (entry.th32ParentProcessID == pid) out.push_back(entry.th32ProcessID);
  return out;
}

TEST_F(ConPtyTest, CloseEndsTheShellsTreeAndAnnouncesNothing) {
  const auto pid = session_->process_id();
  ASSERT_TRUE(pid);
  type(*session_, "ping -n 30 127.0.0.1\r");
  std::vector<DWORD> children;
  for (int i = 0; i < 200 && children.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    children = children_of(*pid);
  }
  ASSERT_FALSE(children.empty()) << "cmd started no ping: " << seen(events_).text;
  win::Handle child(::OpenProcess(SYNCHRONIZE, FALSE, children.front()));
  win::Handle shell(::OpenProcess(SYNCHRONIZE, FALSE, *pid));
  ASSERT_TRUE(child);
  ASSERT_TRUE(shell);
  session_->close();
  // Gone when close returns, the ping long before its 30 s. (Wine's console
  // ends the processes attached to it as it closes, so there this shows the
  // order of close, not the job's part, which covers processes that left the
  // console.)
  EXPECT_EQ(::WaitForSingleObject(child.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(shell.get(), 0), WAIT_OBJECT_0);
  EXPECT_FALSE(seen(events_).exited);
  session_->close();  // again: nothing happens
}

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(ConPtyTest, ResizeTakesTheSizeOrSaysWhyNot) {
  const Status resized = session_->resize(0, 120);
  if (under_wine()) {
    // Wine's pseudo console cannot be resized (E_NOTIMPL): the error is the
    // system's text, and the session goes on.
    ASSERT_FALSE(resized);
    EXPECT_FALSE(resized.error().empty());
  } else {
    EXPECT_TRUE(resized) << resized.error();
  }
  type(*session_, "echo still\r");
  EXPECT_TRUE(wait_for(events_, [](const Seen& s) { return s.text.find("still\r\n") != std::string::npos; }));
}

// A shell given by name is looked up in the Path of the shell's own
// environment (named in any case, with or without ".exe"), never in this
// program's folders.
TEST(ConPtyOpen, FindsTheShellInThePathOfItsEnvironment) {
  const std::string system_dir = win::system_cmd_path().substr(0, win::system_cmd_path().rfind('\\'));
  struct Case {
    std::string shell;
    EnvList env;
    bool opens;
  };
  const Case cases[] = {
      {"cmd", {{"PATH", "C:\\no\\such\\folder;\"" + system_dir + "\""}}, true},
      {"cmd.exe", {{"Path", system_dir + "\\"}}, true},
      {"cmd.exe", {{"Path", "C:\\no\\such\\folder"}}, false},
      {"cmd.exe", {}, false},
      {"no-such-shell-here", {{"Path", system_dir}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell + (c.env.empty() ? std::string(" without Path") : " in " + c.env.front().second));
    win::ConPtyTerminal backend;
    RecordingEvents events;
    TermOptions options;
    options.shell = c.shell;
    options.env = c.env;
    auto opened = backend.open(options, events);
    if (c.opens) {
      ASSERT_TRUE(opened) << opened.error();
      (*opened)->close();
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().rfind("shell spawn failed: ", 0), 0u) << opened.error();
      EXPECT_TRUE(events.events().empty());
    }
  }
}

}  // namespace
}  // namespace orv
