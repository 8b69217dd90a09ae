// The native dialogs under Wine, answered as a user would: the message boxes
// of alert() and confirm(), and the folder picker shown on the UI thread for
// a worker that waits.
#include "platform/windows/dialogs_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "../support.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

struct Found {
  std::wstring title;
  HWND window = nullptr;
};

BOOL CALLBACK match_title(HWND window, LPARAM data) {
  auto* found = reinterpret_cast<Found*>(data);
  wchar_t title[256] = {0};
  ::GetWindowTextW(window, title, 256);
  if (::IsWindowVisible(window) && found->title == title) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

// The visible top-level window of this process with that title, waited for.
HWND wait_for_window(const std::wstring& title, std::chrono::seconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    Found found{title};
    ::EnumWindows(match_title, reinterpret_cast<LPARAM>(&found));
    if (found.window) return found.window;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// The text of the message box's message (its static control).
std::wstring message_of(HWND box) {
  wchar_t text[512] = {0};
  ::GetDlgItemTextW(box, 0xFFFF, text, 512);
  return text;
}

// Presses a button of the box once it is shown; what it found, for the test.
std::future<std::wstring> answer_box(const std::wstring& title, int button) {
  return std::async(std::launch::async, [title, button] {
    HWND box = wait_for_window(title);
    if (!box) return std::wstring(L"<no box>");
    const std::wstring message = message_of(box);
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    return message;
  });
}

TEST(WindowsDialogs, MessageBoxesCarryTheProductsTitleAndTheAnswer) {
  const std::wstring title = win::message_box_title();
  EXPECT_EQ(title, L"OrvaneOS");

  auto seen = answer_box(title, IDOK);
  win::show_alert(nullptr, "Saved \xe2\x80\x94 3 notes");
  EXPECT_EQ(seen.get(), L"Saved \u2014 3 notes");

  seen = answer_box(title, IDOK);
  EXPECT_TRUE(win::show_confirm(nullptr, "Delete the note?"));
  EXPECT_EQ(seen.get(), L"Delete the note?");

  seen = answer_box(title, IDCANCEL);
  EXPECT_FALSE(win::show_confirm(nullptr, "Delete the note?"));
  seen.get();
}

// What the worker gets when the user presses button in the picker, and
// whether the picker was there to press it in.
std::pair<std::optional<std::string>, bool> pick_and_press(int button) {
  test::FakeUi ui;
  win::Win32Dialogs dialogs(ui);
  std::atomic<bool> done{false}, shown{false};
  std::optional<std::string> picked = std::string("not answered");
  std::thread worker([&] {
    picked = dialogs.pick_folder("Choose the vault folder");
    done = true;
    ui.post([] {});  // wakes the loop to see it
  });
  std::thread user([&] {
    if (HWND picker = wait_for_window(L"Choose the vault folder")) {
      shown = true;
      ::PostMessageW(picker, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    }
  });
  EXPECT_TRUE(ui.run_until([&] { return done.load(); }, 60s));
  user.join();
  worker.join();
  return {picked, shown.load()};
}

TEST(WindowsDialogs, TheFolderPickerRunsOnTheUiThreadForAWorker) {
  const auto [cancelled, shown] = pick_and_press(IDCANCEL);
  EXPECT_TRUE(shown) << "no picker appeared";
  EXPECT_FALSE(cancelled.has_value()) << *cancelled;
}

}  // namespace
}  // namespace orv
