// The tray icon against the real shell of Wine (on a display): the icon the
// shell holds, the messages it sends the icon's window, and the menu.
#include "platform/windows/tray_windows.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include "app/tray_menu.h"
#include "desktop_test_support.h"

namespace orv::win {
namespace {

using namespace test_support;

// Whether the shell holds our icon: it refuses to change one it has not.
bool shell_has_icon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = Tray::kIconId;
  data.uFlags = NIF_TIP;
  copy_fitted(L"OrvaneOS", data.szTip, std::size(data.szTip));
  return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

LRESULT send_icon_event(const Tray& tray, UINT event, POINT at = {0, 0}, UINT icon = Tray::kIconId) {
  return ::SendMessageW(tray.window(), Tray::kCallbackMessage, MAKEWPARAM(at.x, at.y), MAKELPARAM(event, icon));
}

TEST(WindowsTray, AddsTheProgramsIconAtTheSmallIconSizeAndRemovesItAtTheEnd) {
  FakeWindows windows;
  FakeApp app;
  HWND window = nullptr;
  {
    Tray tray;
    const auto created = tray.create(shell_tray_settings(windows, app));
    ASSERT_TRUE(created) << created.error();
    window = tray.window();
    EXPECT_TRUE(tray.shown());
    EXPECT_TRUE(shell_has_icon(window));

    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(tray.icon(), &info));
    BITMAP bitmap{};
    ASSERT_TRUE(::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap));
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    EXPECT_EQ(bitmap.bmWidth, ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForWindow(window)));

    EXPECT_FALSE(tray.create(shell_tray_settings(windows, app)));  // one icon per tray
  }
  EXPECT_FALSE(shell_has_icon(window));
  EXPECT_EQ(windows.calls, Calls{});
}

TEST(WindowsTray, AnExecutableWithoutTheIconIsAnError) {
  FakeWindows windows;
  FakeApp app;
  Tray tray;
  // kernel32 has no icon resource 1.
  const auto created = tray.create(shell_tray_settings(windows, app), ::GetModuleHandleW(L"kernel32.dll"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().rfind("cannot load the tray icon (icon resource 1): ", 0), 0u) << created.error();
}

TEST(WindowsTray, TheShellsMessagesReachTheHandlers) {
  struct Case {
    const char* what;
    UINT event;
    UINT icon;
    Calls calls;  // of the windows
    int menus;    // times the menu was shown
  };
  const Case cases[] = {
      {"left button released", WM_LBUTTONUP, Tray::kIconId, {"show main", "unminimize main", "focus main"}, 0},
      {"Enter on the icon", NIN_KEYSELECT, Tray::kIconId, {"show main", "unminimize main", "focus main"}, 0},
      {"left button pressed", WM_LBUTTONDOWN, Tray::kIconId, {}, 0},
      // The release of the right button comes before WM_CONTEXTMENU: the
      // menu opens once.
      {"right button released", WM_RBUTTONUP, Tray::kIconId, {}, 0},
      {"context menu", WM_CONTEXTMENU, Tray::kIconId, {}, 1},
      {"another icon's click", WM_LBUTTONUP, Tray::kIconId + 1, {}, 0},
  };
  // One icon for every case: Wine's tray takes seconds to add one.
  FakeWindows windows;
  FakeApp app;
  Tray tray;
  ASSERT_TRUE(tray.create(shell_tray_settings(windows, app)));
  int menus = 0;
  POINT shown_at{};
  tray.set_menu_tracker([&](HMENU, HWND owner, POINT at) {
    EXPECT_EQ(owner, tray.window());
    ++menus;
    shown_at = at;
    return 0u;  // dismissed
  });
  for (const Case& c : cases) {
    windows.calls.clear();
    menus = 0;
    send_icon_event(tray, c.event, {640, 790}, c.icon);
    pump();
    EXPECT_EQ(windows.calls, c.calls) << c.what;
    EXPECT_EQ(menus, c.menus) << c.what;
    if (c.menus) {
      EXPECT_EQ(shown_at.x, 640) << c.what;
      EXPECT_EQ(shown_at.y, 790) << c.what;
    }
  }
}

TEST(WindowsTray, TheMenuHoldsTheSevenItemsInOrderAndRunsTheChosenOne) {
  FakeWindows windows;
  FakeApp app;
  Tray tray;
  ASSERT_TRUE(tray.create(shell_tray_settings(windows, app)));
  std::vector<std::wstring> texts;
  std::vector<UINT> ids;
  UINT choose = 0;
  tray.set_menu_tracker([&](HMENU menu, HWND, POINT) {
    texts.clear();
    ids.clear();
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      wchar_t text[128] = {};
      ::GetMenuStringW(menu, static_cast<UINT>(i), text, static_cast<int>(std::size(text)), MF_BYPOSITION);
      texts.push_back(text);
      ids.push_back(::GetMenuItemID(menu, i));
    }
    return choose;
  });
  send_icon_event(tray, WM_CONTEXTMENU);
  ASSERT_EQ(texts.size(), kTrayMenu.size());
  for (size_t i = 0; i < kTrayMenu.size(); ++i) {
    EXPECT_EQ(texts[i], to_wide(kTrayMenu[i].text)) << i;
    EXPECT_EQ(ids[i], i + 1) << i;
  }
  EXPECT_EQ(windows.calls, Calls{});

  // Each item does its action, as on every desktop.
  for (size_t i = 0; i < kTrayMenu.size(); ++i) {
    FakeWindows expected;
    FakeApp expected_app;
    on_tray_menu(kTrayMenu[i].id, expected, expected_app);
    windows.calls.clear();
    choose = static_cast<UINT>(i + 1);
    send_icon_event(tray, WM_CONTEXTMENU);
    pump();
    EXPECT_EQ(windows.calls, expected.calls) << kTrayMenu[i].id;
  }
  EXPECT_EQ(app.quits, std::vector<int>{0});

  // An item's '&' is shown, not taken for an access key.
  TraySettings amp;
  amp.menu = {{"x", "R&D"}};
  Tray other;
  ASSERT_TRUE(other.create(std::move(amp)));
  HMENU menu = other.build_menu();
  wchar_t text[16] = {};
  ::GetMenuStringW(menu, 0, text, 16, MF_BYPOSITION);
  ::DestroyMenu(menu);
  EXPECT_EQ(std::wstring(text), L"R&&D");
}

// Keys typed while the real menu is open: posted to this thread from a
// timer, whose messages the menu's own loop dispatches; so they reach the
// menu whichever window has the focus. Should they not close it, the last
// timer does, and the test fails instead of waiting.
std::vector<WORD> g_menu_keys;
HWND g_menu_owner = nullptr;
void CALLBACK type_menu_keys(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  for (WORD key : g_menu_keys) {
    ::PostMessageW(g_menu_owner, WM_KEYDOWN, key, 1);
    ::PostMessageW(g_menu_owner, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
  }
}
void CALLBACK end_menu(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  ::EndMenu();
}

TEST(WindowsTray, TheRealMenuOpensAndRunsWhatIsChosenWithTheKeyboard) {
  struct Case {
    std::vector<WORD> keys;
    Calls calls;
  };
  const Case cases[] = {
      {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {"open brain"}},
      {{VK_ESCAPE}, {}},
  };
  FakeWindows windows;
  FakeApp app;
  Tray tray;
  ASSERT_TRUE(tray.create(shell_tray_settings(windows, app)));
  for (const Case& c : cases) {
    windows.calls.clear();
    g_menu_keys = c.keys;
    g_menu_owner = tray.window();
    ::SetTimer(nullptr, 0, 200, type_menu_keys);
    const UINT_PTR guard = ::SetTimer(nullptr, 0, 20000, end_menu);
    send_icon_event(tray, WM_CONTEXTMENU, {200, 200});  // returns when the menu closes
    ::KillTimer(nullptr, guard);
    pump();
    EXPECT_EQ(windows.calls, c.calls);
  }
}

TEST(WindowsTray, TaskbarCreatedAddsTheIconAgain) {
  FakeWindows windows;
  FakeApp app;
  Tray tray;
  ASSERT_TRUE(tray.create(shell_tray_settings(windows, app)));
  ASSERT_TRUE(shell_has_icon(tray.window()));
  // A restarted shell has forgotten every icon.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = tray.window();
  data.uID = Tray::kIconId;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(shell_has_icon(tray.window()));

  ::SendMessageW(tray.window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shell_has_icon(tray.window()));
  EXPECT_TRUE(tray.shown());
  // The balloon of a notice needs the icon; it is there.
  tray.notify("Some OrvaneOS shortcuts are not available", "Ctrl+Alt+T is held by another program.");
  EXPECT_TRUE(shell_has_icon(tray.window()));
}

TEST(WindowsTray, TextsAreFittedToTheShellsBuffers) {
  const std::wstring pair = L"\U0001F600";  // one character, two UTF-16 units
  struct Case {
    std::wstring text;
    size_t capacity;
    std::wstring fitted;
  };
  const Case cases[] = {
      {L"OrvaneOS", 128, L"OrvaneOS"},
      {L"abcd", 5, L"abcd"},
      {L"abcde", 5, L"abc\u2026"},
      {L"ab" + pair + L"cd", 5, L"ab\u2026"},  // the pair is not cut in half
      {L"a" + pair + L"cd", 5, L"a" + pair + L"\u2026"},
      {L"", 4, L""},
      {L"abc", 1, L""},
  };
  for (const Case& c : cases) {
    std::vector<wchar_t> buffer(c.capacity, L'#');
    copy_fitted(c.text, buffer.data(), buffer.size());
    EXPECT_EQ(std::wstring(buffer.data()), c.fitted) << to_utf8(c.text) << " in " << c.capacity;
  }
}

}  // namespace
}  // namespace orv::win
