// The single running instance with real processes: instance_probe.exe as the
// other start, or as a holder that answers, never answers, or holds the mutex
// alone; and copied data that is no hand-over sent to the window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/instance_handover.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/single_instance_windows.h"
#include "platform/windows/wide.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Role = win::SingleInstance::Role;

fs::path module_folder() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path();
}

std::string utf8(const fs::path& path) { return win::to_utf8(path.native()); }

// Runs this thread's message loop until `done` or the time is up.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  return true;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    app_id_ = std::string("orvane-instance-test-") + std::to_string(::GetCurrentProcessId()) + "-" + test->name();
    wchar_t temp[MAX_PATH];
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    root_ = fs::path(temp) / (L"orvane instance " + std::to_wstring(::GetCurrentProcessId()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    launcher_.end_all();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Result<ChildProcess> start_probe(const std::vector<std::string>& args, const fs::path& folder = {}) {
    return launcher_.launch(utf8(module_folder() / L"instance_probe.exe"), args,
                            {.working_dir = folder, .pipe_stdin = false});
  }

  // A holder probe ("hold", "mute" or "lock"), once it holds the instance.
  ChildProcess start_holder(const std::string& mode) {
    auto child = start_probe({mode, app_id_});
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    Stream out = child->take_stdout();
    std::string said;
    char buf[256];
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (said.find("ready\n") == std::string::npos) {
      const auto r = out.read(buf, deadline);
      if (r.status != Stream::Status::Data) {
        ADD_FAILURE() << mode << " probe never got ready; it said: " << said;
        break;
      }
      said.append(buf, r.size);
    }
    return std::move(*child);
  }

  // The exit code of a probe, this thread's messages handled while it runs.
  std::optional<int> exit_code_pumping(ChildProcess& child) {
    bool ended = false;
    EXPECT_TRUE(pump_until([&] { return ended = launcher_.wait_exit(child.pid(), 0ms).value_or(true); }, 60s));
    if (!ended) return std::nullopt;
    auto status = launcher_.reap(child.pid());
    return status ? status->code : std::nullopt;
  }

  void end(ChildProcess& child) {
    launcher_.end_tree(child.pid());
    (void)launcher_.wait_exit(child.pid(), 30s);
    (void)launcher_.reap(child.pid());
  }

  win::WindowsProcessLauncher launcher_;
  std::string app_id_;
  fs::path root_;
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsAndFolderToTheRunningOne) {
  win::SingleInstance instance(app_id_);
  auto role = instance.claim({"first"}, 5s);
  ASSERT_TRUE(role) << role.error();
  ASSERT_EQ(*role, Role::Running);

  const fs::path folder = root_ / L"Ordner \u00e9 \u65e5\u672c";
  fs::create_directories(folder);
  const std::vector<std::string> args{"--open", "Gr\u00fc\u00dfe \u2713", "a \"quoted\" arg", ""};

  // One start before the listener, one after: the first waits in the window.
  std::vector<Json> got;
  for (int start = 0; start < 2; ++start) {
    std::vector<std::string> probe_args{"claim", app_id_, "20000"};
    probe_args.insert(probe_args.end(), args.begin(), args.end());
    probe_args.push_back("start " + std::to_string(start));
    auto probe = start_probe(probe_args, folder);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(exit_code_pumping(*probe), 0) << "the second start hands over and ends with status 0";
    if (start == 0) {
      EXPECT_TRUE(got.empty());
      instance.listen([&got](const Json& message) { got.push_back(message); });
    }
    ASSERT_TRUE(pump_until([&] { return got.size() == static_cast<size_t>(start) + 1; }, 10s));
  }

  for (int start = 0; start < 2; ++start) {
    std::vector<std::string> expected = args;
    expected.push_back("start " + std::to_string(start));
    EXPECT_EQ(got[start]["args"], Json(expected));
    const std::string cwd = got[start]["cwd"].get<std::string>();
    EXPECT_NE(cwd.find("Ordner \xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"), std::string::npos) << cwd;
    EXPECT_TRUE(fs::equivalent(fs::path(win::to_wide(cwd)), folder)) << cwd;
  }
}

TEST_F(SingleInstanceTest, AHolderKilledWhileHoldingLeavesTheInstanceToTheNextStart) {
  ChildProcess holder = start_holder("hold");
  // A handle open elsewhere (as a waiting start has) keeps the mutex in
  // being, so the holder's death abandons it rather than ending it.
  const win::Handle elsewhere(::CreateMutexW(nullptr, FALSE, win::SingleInstance::mutex_name(app_id_).c_str()));
  ASSERT_TRUE(elsewhere);
  end(holder);

  win::SingleInstance instance(app_id_);
  auto role = instance.claim({}, 20s);
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, Role::Running);

  // And it answers the next start.
  std::vector<Json> got;
  instance.listen([&got](const Json& message) { got.push_back(message); });
  auto probe = start_probe({"claim", app_id_, "20000", "again"});
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(exit_code_pumping(*probe), 0);
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }, 10s));
  EXPECT_EQ(got[0]["args"], Json({"again"}));
}

TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerKeepsTheInstance) {
  // "mute": its window never runs a message loop; "lock": it has no window.
  for (const std::string mode : {"mute", "lock"}) {
    SCOPED_TRACE(mode);
    app_id_ += "-" + mode;
    ChildProcess holder = start_holder(mode);
    win::SingleInstance instance(app_id_);
    const auto started = std::chrono::steady_clock::now();
    auto role = instance.claim({"x"}, 1500ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, Role::NotAnswering);
    EXPECT_GE(waited, 1500ms) << "it gave up before the wait was over";
    end(holder);
  }
}

TEST_F(SingleInstanceTest, AHolderThatEndsDuringTheWaitLeavesTheInstanceToTheWaitingStart) {
  ChildProcess holder = start_holder("mute");
  std::thread ender([&] {
    std::this_thread::sleep_for(500ms);
    launcher_.end_tree(holder.pid());
  });
  win::SingleInstance instance(app_id_);
  const auto started = std::chrono::steady_clock::now();
  auto role = instance.claim({}, 120s);
  const auto waited = std::chrono::steady_clock::now() - started;
  ender.join();
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, Role::Running);
  EXPECT_LT(waited, 60s) << "it waited out the whole wait instead of taking the mutex";
}

TEST_F(SingleInstanceTest, IgnoresCopiedDataThatIsNoHandOver) {
  win::SingleInstance instance(app_id_);
  auto role = instance.claim({}, 5s);
  ASSERT_TRUE(role && *role == Role::Running);
  std::vector<Json> got;
  instance.listen([&got](const Json& message) { got.push_back(message); });
  const HWND window =
      ::FindWindowExW(HWND_MESSAGE, nullptr, win::SingleInstance::window_class(app_id_).c_str(), nullptr);
  ASSERT_NE(window, nullptr);

  // A valid object of exactly `size` bytes.
  const auto object_of = [](size_t size) {
    const std::string frame = R"({"args":[],"cwd":""})";
    std::string text = frame;
    text.insert(frame.size() - 2, size - frame.size(), 'x');
    return text;
  };
  struct Case {
    const char* what;
    ULONG_PTR tag;
    std::string bytes;
    bool taken;
  };
  const Case cases[] = {
      {"another tag", win::SingleInstance::kMessageTag + 1, R"({"args":["wrong tag"]})", false},
      {"too long", win::SingleInstance::kMessageTag, object_of(kMaxHandoverMessage + 1), false},
      {"not UTF-8", win::SingleInstance::kMessageTag, "{\"args\":[\"\xFF\xFE\"]}", false},
      {"an array", win::SingleInstance::kMessageTag, R"([{"args":[]}])", false},
      {"cut short", win::SingleInstance::kMessageTag, R"({"args":["a")", false},
      {"empty", win::SingleInstance::kMessageTag, "", false},
      {"a NUL inside", win::SingleInstance::kMessageTag, std::string("{\"args\":[]}\0x", 13), false},
      {"as long as may be", win::SingleInstance::kMessageTag, object_of(kMaxHandoverMessage), true},
      {"a plain one", win::SingleInstance::kMessageTag, R"({"args":["ok"],"cwd":"C:\\"})", true},
  };
  size_t taken = 0;
  for (const Case& c : cases) {
    COPYDATASTRUCT data{};
    data.dwData = c.tag;
    data.cbData = static_cast<DWORD>(c.bytes.size());
    data.lpData = c.bytes.empty() ? nullptr : const_cast<char*>(c.bytes.data());
    EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) != 0, c.taken) << c.what;
    if (c.taken) ++taken;
  }
  // A null COPYDATASTRUCT, as a careless sender may give.
  EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, 0), 0);

  ASSERT_TRUE(pump_until([&] { return got.size() == taken; }, 10s));
  pump_until([] { return false; }, 200ms);  // nothing else comes after
  ASSERT_EQ(got.size(), taken);
  EXPECT_EQ(got[0]["cwd"].get<std::string>().size(), kMaxHandoverMessage - 20);
  EXPECT_EQ(got[1]["args"], Json({"ok"}));
}

}  // namespace
}  // namespace orv
