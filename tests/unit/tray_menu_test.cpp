/*
 * Drives the tray menu, the left click, the main-window toggles and the global shortcuts against
 * in-memory windows, and compares the exact order of the calls they make. The fake windows log a
 * call and update their flags together, so a second toggle in the same test acts on the state the
 * first one left. Quits and restarts go to a separate fake and do not show up in the window log.
 * Calls pile up for the life of a fake, which is why the table tests build new ones for each row.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orv {
namespace {

// Windows as plain state; every operation is recorded as "op label".
class FakeWindows : public WindowHost {
 public:
  // std::less<> lets count() look up a string_view without building a std::string first.
  std::set<std::string, std::less<>> labels{"main"};
  // One set of flags serves all labels, so a test can only describe the state of a single window,
  // which here is main.
  bool visible = true, focused = true, fullscreen = false;
  std::vector<std::string> calls;

  bool exists(std::string_view label) const override { return labels.count(label) > 0; }
  void open_local(std::string_view label) override { record("open", label); }
  void show(std::string_view label) override {
    record("show", label);
    visible = true;
  }
  void hide(std::string_view label) override {
    record("hide", label);
    visible = false;
    // Hiding drops the focus too, so after a hide the next toggle_main sees a hidden, unfocused
    // window and takes the bring-forward path.
    focused = false;
  }
  void focus(std::string_view label) override {
    record("focus", label);
    focused = true;
  }
  void unminimize(std::string_view label) override { record("unminimize", label); }
  bool is_visible(std::string_view) const override { return visible; }
  bool is_focused(std::string_view) const override { return focused; }
  bool is_fullscreen(std::string_view) const override { return fullscreen; }
  void set_fullscreen(std::string_view label, bool on) override {
    record(on ? "fullscreen-on" : "fullscreen-off", label);
    fullscreen = on;
  }
  void request_close(std::string_view label) override { record("close", label); }
  Status eval(std::string_view, std::string_view) override { return ok_status(); }
  Status navigate(std::string_view, std::string_view) override { return ok_status(); }
  Status create_browser_view(BrowserViewSetup) override { return ok_status(); }

 private:
  void record(std::string_view op, std::string_view label) {
    calls.push_back(std::string(op) + " " + std::string(label));
  }
};

class FakeApp : public AppControl {
 public:
  std::vector<int> quits;
  int restarts = 0;
  void quit(int status) override { quits.push_back(status); }
  void restart() override { ++restarts; }
};

using Calls = std::vector<std::string>;
// The order counts, because the vectors are compared element by element: show, then unminimize,
// then focus.
const Calls kBringForward{"show main", "unminimize main", "focus main"};

TEST(TrayMenu, EachItemRunsItsAction) {
  struct Case {
    std::string_view id;
    Calls calls;
  };
  // Unknown ids, the empty id and a different case ("Open") must do nothing, so matching is exact.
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
    // Quit must be asked for once, with status 0, by the quit item and by no other id.
    EXPECT_EQ(app.quits, c.id == "quit" ? std::vector<int>{0} : std::vector<int>{}) << c.id;
    EXPECT_EQ(app.restarts, 0);
  }
}

TEST(TrayMenu, EveryItemOfTheMenuHasAnAction) {
  for (const TrayMenuItem& item : kTrayMenu) {
    FakeWindows windows;
    FakeApp app;
    on_tray_menu(item.id, windows, app);
    // An item counts as handled if it touched a window or quit the app, so an entry added to
    // kTrayMenu without a case in on_tray_menu fails here.
    EXPECT_TRUE(!windows.calls.empty() || !app.quits.empty()) << item.id;
  }
}

TEST(TrayMenu, LeftClickBringsMainForwardEvenWhenHidden) {
  FakeWindows windows;
  windows.visible = windows.focused = false;
  on_tray_left_click(windows);
  EXPECT_EQ(windows.calls, kBringForward);
  EXPECT_TRUE(windows.visible);
}

TEST(TrayMenu, FullscreenTwiceReturnsToTheFormerStateFocused) {
  FakeWindows windows;
  windows.focused = false;
  toggle_fullscreen_main(windows);
  EXPECT_TRUE(windows.fullscreen);
  toggle_fullscreen_main(windows);
  EXPECT_FALSE(windows.fullscreen);
  EXPECT_TRUE(windows.focused);
  // The focus follows both switches, on and off, and fullscreen-off on the second call shows that
  // the state is read from the window.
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
    windows.focused = c.focused;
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
  EXPECT_TRUE(windows.focused);
}

TEST(TrayMenu, NothingHappensWithoutMain) {
  FakeWindows windows;
  // With no labels exists() is false for main, and each entry point must then return without a
  // single call.
  windows.labels.clear();
  FakeApp app;
  on_tray_menu("open", windows, app);
  on_tray_menu("fullscreen", windows, app);
  on_tray_left_click(windows);
  toggle_main(windows);
  EXPECT_EQ(windows.calls, Calls{});
}

TEST(GlobalShortcuts, EachCombinationRunsItsAction) {
  // Rows are in the order of kGlobalShortcuts. The first expects a hide because a new FakeWindows
  // starts visible and focused.
  const std::pair<std::string_view, Calls> expected[] = {
      {"Ctrl+Shift+V", {"hide main"}},
      {"Ctrl+Alt+T", {"open terminal"}},
      {"Ctrl+Alt+B", {"open browser"}},
      {"Ctrl+Alt+N", {"open brain"}},
  };
  // An ASSERT, since the loop below indexes expected by the size of the other table.
  ASSERT_EQ(kGlobalShortcuts.size(), std::size(expected));
  for (size_t i = 0; i < kGlobalShortcuts.size(); ++i) {
    const GlobalShortcut& s = kGlobalShortcuts[i];
    EXPECT_EQ(s.name, expected[i].first);
    // The name and the modifier set must agree: the grab uses the flags.
    const std::string name(s.name);
    EXPECT_EQ(s.ctrl, name.find("Ctrl+") != std::string::npos) << name;
    EXPECT_EQ(s.shift, name.find("Shift+") != std::string::npos) << name;
    EXPECT_EQ(s.alt, name.find("Alt+") != std::string::npos) << name;
    // The key may be stored in lower case; its upper-case form must be the last character of the
    // name, as T is in "Ctrl+Alt+T".
    EXPECT_EQ(std::toupper(s.key), name.back()) << name;
    FakeWindows windows;
    s.on_press(windows);
    EXPECT_EQ(windows.calls, expected[i].second) << name;
  }
}

}  // namespace
}  // namespace orv
