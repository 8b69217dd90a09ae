/*
 * Checks what tray menu items, a left click on the tray icon and the global shortcuts do to the
 * windows. Each test sets up a FakeWindows, plus a FakeApp where quitting matters, runs the
 * handlers and compares the calls the fake recorded, so the order of calls counts as much as the
 * calls themselves. Tests of a toggle run it twice on one fake, because the second run depends on
 * the state the first left.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace orv {
namespace {

using test::FakeApp;
using test::FakeWindows;

using Calls = std::vector<std::string>;
const Calls kBringForward{"show main", "unminimize main", "focus main"};

TEST(TrayMenu, EachItemRunsItsAction) {
  struct Case {
    std::string_view id;
    Calls calls;
  };
  // Ids match exactly, including case: "Open" and the empty id must do nothing. "quit" has no
  // window calls because it shows up in app.quits instead.
  const Case cases[] = {
      {"open", kBringForward},
      {"local-pim", {"open pim-local"}},
      {"brain", {"open brain"}},
      {"browser", {"open browser"}},
      {"terminal", {"open terminal"}},
      {"fullscreen", {"fullscreen-on main", "focus main"}},
      {"quit", {}},
      {"", {}},
      {"Open", {}},
      {"pim-local", {}},  // the window label is not the item id
  };
  for (const Case& c : cases) {
    FakeWindows windows;
    FakeApp app;
    on_tray_menu(c.id, windows, app);
    EXPECT_EQ(windows.calls, c.calls) << c.id;
    // Only "quit" may end the program, once and with exit code 0.
    EXPECT_EQ(app.quits, c.id == "quit" ? std::vector<int>{0} : std::vector<int>{}) << c.id;
    EXPECT_EQ(app.restarts, 0);
  }
}

TEST(TrayMenu, EveryItemOfTheMenuHasAnAction) {
  for (const TrayMenuItem& item : kTrayMenu) {
    FakeWindows windows;
    FakeApp app;
    on_tray_menu(item.id, windows, app);
    // An item added to kTrayMenu that on_tray_menu does not handle leaves both lists empty and
    // fails here.
    EXPECT_TRUE(!windows.calls.empty() || !app.quits.empty()) << item.id;
  }
}

TEST(TrayMenu, TheShellsIconHasTheMenuInOrderAndRunsItsActions) {
  FakeWindows windows;
  FakeApp app;
  // The callbacks act on the fakes passed in here, so both must outlive settings.
  const TraySettings settings = shell_tray_settings(windows, app);
  EXPECT_EQ(settings.name, kTrayIconId);
  EXPECT_EQ(settings.tooltip, kTrayTooltip);
  // Stops the test on a mismatch, since the loop below indexes settings.menu by kTrayMenu's size.
  ASSERT_EQ(settings.menu.size(), kTrayMenu.size());
  for (size_t i = 0; i < kTrayMenu.size(); ++i) {
    EXPECT_EQ(settings.menu[i].id, kTrayMenu[i].id);
    EXPECT_EQ(settings.menu[i].text, kTrayMenu[i].text);
  }
  settings.on_menu("brain");
  settings.on_menu("quit");
  EXPECT_EQ(windows.calls, Calls{"open brain"});
  EXPECT_EQ(app.quits, std::vector<int>{0});
  // Drops "open brain" so that the last comparison sees only the calls of the left click.
  windows.calls.clear();
  windows.visible = false;
  settings.on_left_click();
  EXPECT_EQ(windows.calls, kBringForward);
}

TEST(TrayMenu, LeftClickBringsMainForwardEvenWhenHidden) {
  FakeWindows windows;
  windows.visible = false;
  windows.focused.clear();
  on_tray_left_click(windows);
  EXPECT_EQ(windows.calls, kBringForward);
  EXPECT_TRUE(windows.visible);
}

TEST(TrayMenu, FullscreenTwiceReturnsToTheFormerStateFocused) {
  FakeWindows windows;
  windows.focused.clear();
  toggle_fullscreen_main(windows);
  EXPECT_TRUE(windows.fullscreen);
  toggle_fullscreen_main(windows);
  EXPECT_FALSE(windows.fullscreen);
  EXPECT_EQ(windows.focused, "main");
  // Leaving fullscreen focuses main as well, so the focus call follows both switches.
  EXPECT_EQ(windows.calls, (Calls{"fullscreen-on main", "focus main", "fullscreen-off main", "focus main"}));
}

TEST(TrayMenu, MainToggleHidesOnlyAVisibleFocusedMain) {
  struct Case {
    bool visible, focused;
    Calls calls;
  };
  const Case cases[] = {
      {true, true, {"hide main"}},
      {true, false, kBringForward},   // behind another window, or minimised
      {false, false, kBringForward},  // hidden
      {false, true, kBringForward},   // a hidden window that still reports the focus
  };
  for (const Case& c : cases) {
    FakeWindows windows;
    windows.visible = c.visible;
    windows.focused = c.focused ? "main" : "";
    toggle_main(windows);
    EXPECT_EQ(windows.calls, c.calls) << c.visible << c.focused;
  }
}

TEST(TrayMenu, MainToggleTwiceHidesThenBringsBack) {
  FakeWindows windows;
  toggle_main(windows);
  EXPECT_FALSE(windows.visible);
  toggle_main(windows);
  EXPECT_TRUE(windows.visible);
  EXPECT_EQ(windows.focused, "main");
}

TEST(TrayMenu, NothingHappensWithoutMain) {
  FakeWindows windows;
  windows.labels.clear();
  FakeApp app;
  on_tray_menu("open", windows, app);
  on_tray_menu("fullscreen", windows, app);
  on_tray_left_click(windows);
  toggle_main(windows);
  EXPECT_EQ(windows.calls, Calls{});
}

TEST(GlobalShortcuts, EachCombinationRunsItsAction) {
  // Ctrl+Shift+V hides main here because a fresh FakeWindows has main visible and focused.
  const std::pair<std::string_view, Calls> expected[] = {
      {"Ctrl+Shift+V", {"hide main"}},
      {"Ctrl+Alt+T", {"open terminal"}},
      {"Ctrl+Alt+B", {"open browser"}},
      {"Ctrl+Alt+N", {"open brain"}},
  };
  ASSERT_EQ(kGlobalShortcuts.size(), std::size(expected));
  for (size_t i = 0; i < kGlobalShortcuts.size(); ++i) {
    const GlobalShortcut& s = kGlobalShortcuts[i];
    EXPECT_EQ(s.name, expected[i].first);
    // The name and the modifier set must agree: the grab uses the flags.
    const std::string name(s.name);
    EXPECT_EQ(s.ctrl, name.find("Ctrl+") != std::string::npos) << name;
    EXPECT_EQ(s.shift, name.find("Shift+") != std::string::npos) << name;
    EXPECT_EQ(s.alt, name.find("Alt+") != std::string::npos) << name;
    // The key may be stored in lower case while the name ends in a capital, so it is raised before
    // comparing.
    EXPECT_EQ(std::toupper(s.key), name.back()) << name;
    FakeWindows windows;
    s.on_press(windows);
    EXPECT_EQ(windows.calls, expected[i].second) << name;
  }
}

}  // namespace
}  // namespace orv
