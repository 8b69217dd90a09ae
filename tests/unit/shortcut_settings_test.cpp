/*
 * Follows a shortcut from the text a user writes to the form each system registers. A combination
 * is parsed, then turned into a display name, a portal trigger or a Windows hot key. Above that, a
 * JSON text is laid over a list of defaults, giving one choice per action and a list of problems
 * in words. Bad input costs an action its own change, or the whole text its effect, but the
 * defaults stay usable. The last tests do the same through a real file in a folder of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/shortcuts_settings.h"
#include "core/files.h"

namespace orv {
namespace {

TEST(KeyCombination, ParsesWhatUsersWrite) {
  struct Case {
    const char* text;
    // The four flags stand for Ctrl, Shift, Alt and Super in that order, then comes the key.
    // "Ctrl+Alt+T" is therefore {true, false, true, false, "t"}: letters are kept in lower case
    // here and shown in upper case.
    KeyCombination keys;
    const char* name;
    const char* trigger;
  };
  const Case cases[] = {
      {"Ctrl+Shift+V", {true, true, false, false, "v"}, "Ctrl+Shift+V", "CTRL+SHIFT+v"},
      {"ctrl+alt+t", {true, false, true, false, "t"}, "Ctrl+Alt+T", "CTRL+ALT+t"},
      {" Control + Alt + 7 ", {true, false, true, false, "7"}, "Ctrl+Alt+7", "CTRL+ALT+7"},
      {"Super+F5", {false, false, false, true, "F5"}, "Super+F5", "LOGO+F5"},
      {"f12", {false, false, false, false, "F12"}, "F12", "F12"},
      {"Shift+F24", {false, true, false, false, "F24"}, "Shift+F24", "SHIFT+F24"},
      {"Alt+Space", {false, false, true, false, "space"}, "Alt+Space", "ALT+space"},
      {"Ctrl+Alt+pageup", {true, false, true, false, "Page_Up"}, "Ctrl+Alt+PageUp", "CTRL+ALT+Page_Up"},
      {"Alt+Shift+Ctrl+Super+Esc",
       {true, true, true, true, "Escape"},
       "Ctrl+Shift+Alt+Super+Escape",
       "CTRL+SHIFT+ALT+LOGO+Escape"},
  };
  for (const Case& c : cases) {
    const auto keys = parse_combination(c.text);
    // Stops the test before the dereferences below, which need a parsed value.
    ASSERT_TRUE(keys) << c.text << ": " << keys.error();
    EXPECT_EQ(*keys, c.keys) << c.text;
    EXPECT_EQ(display_name(*keys), c.name) << c.text;
    EXPECT_EQ(portal_trigger(*keys), c.trigger) << c.text;
    // What we show reads back as the same combination.
    EXPECT_EQ(parse_combination(display_name(*keys)).value_or({}), *keys) << c.text;
  }
}

TEST(KeyCombination, RefusesWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "is empty (null switches a shortcut off)"},
      {"   ", "is empty (null switches a shortcut off)"},
      {"Ctrl+Shift+", "\"Ctrl+Shift+\" ends without a key"},
      {"Ctrl++V", "\"Ctrl++V\" has an empty part between two '+'"},
      {"Hyper+V", "\"Hyper+V\": unknown modifier \"Hyper\" (Ctrl, Shift, Alt or Super)"},
      {"Ctrl+ctrl+V", "\"Ctrl+ctrl+V\" names \"ctrl\" twice"},
      {"Ctrl+Alt+VV", "\"Ctrl+Alt+VV\": unknown key \"VV\""},
      {"Ctrl+Alt+F25", "\"Ctrl+Alt+F25\": unknown key \"F25\""},
      {"Ctrl+Alt+F0", "\"Ctrl+Alt+F0\": unknown key \"F0\""},
      {"Ctrl+Alt+ä", "\"Ctrl+Alt+ä\": unknown key \"ä\""},
      {"V", "\"V\" needs Ctrl, Alt or Super: without them it would take the key from every program"},
      {"Shift+A", "\"Shift+A\" needs Ctrl, Alt or Super"},
      {"Ctrl+Alt", "\"Ctrl+Alt\": unknown key \"Alt\""},
  };
  for (const auto& [text, error] : cases) {
    const auto keys = parse_combination(text);
    ASSERT_FALSE(keys) << text;
    // rfind from position 0 compares the start of the message only. The "Shift+A" row relies on
    // this by giving just the first part of its sentence.
    EXPECT_EQ(keys.error().rfind(error, 0), 0u) << text << " -> " << keys.error();
  }
}

TEST(KeyCombination, MapsToWindowsHotKeys) {
  struct Case {
    const char* text;
    unsigned modifiers;  // without MOD_NOREPEAT, which every one has
    // Letters and digits use their upper-case character code. Function keys count up from F1 at
    // 0x70, so F12 is 0x70 + 11 = 0x7B and F24 is 0x70 + 23 = 0x87.
    unsigned virtual_key;
  };
  // The modifier bits are Alt 0x1, Ctrl 0x2, Shift 0x4 and Super 0x8. Ctrl+Alt is written 0x3
  // further down, and all four together are 0xF.
  const Case cases[] = {
      {"Ctrl+Shift+V", 0x2 | 0x4, 'V'},
      {"Ctrl+Alt+T", 0x2 | 0x1, 'T'},
      {"Super+a", 0x8, 'A'},
      {"Alt+z", 0x1, 'Z'},
      {"Ctrl+Alt+0", 0x3, '0'},
      {"Ctrl+Alt+9", 0x3, '9'},
      {"F1", 0, 0x70},
      {"Shift+F12", 0x4, 0x7B},
      {"Ctrl+F24", 0x2, 0x87},
      {"Alt+Space", 0x1, 0x20},
      {"Ctrl+Alt+Tab", 0x3, 0x09},
      {"Ctrl+Alt+Return", 0x3, 0x0D},
      {"Ctrl+Alt+Esc", 0x3, 0x1B},
      {"Ctrl+Alt+Insert", 0x3, 0x2D},
      {"Ctrl+Alt+Del", 0x3, 0x2E},
      {"Ctrl+Alt+Home", 0x3, 0x24},
      {"Ctrl+Alt+End", 0x3, 0x23},
      {"Ctrl+Alt+PageUp", 0x3, 0x21},
      {"Ctrl+Alt+Page_Down", 0x3, 0x22},
      {"Ctrl+Alt+Left", 0x3, 0x25},
      {"Ctrl+Alt+Up", 0x3, 0x26},
      {"Ctrl+Alt+Right", 0x3, 0x27},
      {"Ctrl+Alt+Down", 0x3, 0x28},
      {"Ctrl+Shift+Alt+Super+F5", 0xF, 0x74},
  };
  for (const Case& c : cases) {
    const auto keys = parse_combination(c.text);
    ASSERT_TRUE(keys) << c.text;
    const auto hot_key = windows_hot_key(*keys);
    ASSERT_TRUE(hot_key) << c.text << ": " << hot_key.error();
    // The no-repeat bit 0x4000 is added here for every row: Ctrl+Shift+V is expected as 0x2 | 0x4
    // | 0x4000 = 0x4006.
    EXPECT_EQ(*hot_key, (WindowsHotKey{c.modifiers | 0x4000, c.virtual_key})) << c.text;
  }
  // Built by hand instead of parsed, to reach the error for a key name that has no virtual key.
  const auto none = windows_hot_key({.ctrl = true, .alt = true, .key = "Scroll_Lock"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Ctrl+Alt+Scroll_Lock has no key Windows can register (\"Scroll_Lock\")");
}

// The order matters: tests index the choices by position, and when two actions share a combination
// the one further down this list is switched off.
const std::vector<ShortcutDefault> kDefaults{
    {"toggle_main", "Ctrl+Shift+V"},
    {"open_terminal", "Ctrl+Alt+T"},
    {"open_browser", "Ctrl+Alt+B"},
};

// action -> display name or "off", in the defaults' order.
std::vector<std::string> summary(const ShortcutSettings& settings) {
  std::vector<std::string> out;
  // Empty keys mean the action is switched off, which is a valid choice and not an error.
  for (const ShortcutChoice& c : settings.choices)
    out.push_back(c.action + "=" + (c.keys ? display_name(*c.keys) : "off"));
  return out;
}

TEST(ShortcutSettings, FileChangesOrSwitchesOffEachAction) {
  struct Case {
    const char* text;
    std::vector<std::string> choices;
    // Compared as a whole list, so a row with {} also proves that nothing was reported.
    std::vector<std::string> problems;
  };
  const std::vector<std::string> defaults{"toggle_main=Ctrl+Shift+V", "open_terminal=Ctrl+Alt+T",
                                          "open_browser=Ctrl+Alt+B"};
  const Case cases[] = {
      {"{}", defaults, {}},
      {R"({"toggle_main": null, "open_terminal": "Super+T"})",
       {"toggle_main=off", "open_terminal=Super+T", "open_browser=Ctrl+Alt+B"},
       {}},
      // A bad entry keeps its default; the good ones beside it still count.
      {R"({"toggle_main": "Ctrl+Shift+", "open_browser": "Alt+F2"})",
       {"toggle_main=Ctrl+Shift+V", "open_terminal=Ctrl+Alt+T", "open_browser=Alt+F2"},
       {"toggle_main: \"Ctrl+Shift+\" ends without a key; it keeps its default"}},
      {R"({"open_terminal": false, "open_browser": ["Ctrl+Alt+B"]})",
       defaults,
       {"open_terminal must be a key combination such as \"Ctrl+Alt+O\" or null, not false; it keeps its default",
        "open_browser must be a key combination such as \"Ctrl+Alt+O\" or null, not [\"Ctrl+Alt+B\"]; it keeps its "
        "default"}},
      {R"({"open_termnial": null})",
       defaults,
       {"unknown action \"open_termnial\" (known: toggle_main, open_terminal, open_browser); ignored"}},
      // Two actions on one combination: the later one is off.
      {R"({"open_browser": "ctrl+alt+t"})",
       {"toggle_main=Ctrl+Shift+V", "open_terminal=Ctrl+Alt+T", "open_browser=off"},
       {"open_browser has the combination of open_terminal (Ctrl+Alt+T); it is switched off"}},
      {R"({"toggle_main": "Ctrl+Alt+B", "open_browser": null})",
       {"toggle_main=Ctrl+Alt+B", "open_terminal=Ctrl+Alt+T", "open_browser=off"},
       {}},
  };
  for (const Case& c : cases) {
    // Clashes are judged on the outcome, not on the text. "ctrl+alt+t" for open_browser equals
    // open_terminal's default despite its case, so open_browser goes off. In the last row
    // toggle_main may take Ctrl+Alt+B, open_browser's default, because null has given it up.
    const ShortcutSettings settings = parse_shortcut_settings(c.text, kDefaults);
    EXPECT_EQ(summary(settings), c.choices) << c.text;
    EXPECT_EQ(settings.problems, c.problems) << c.text;
  }
}

TEST(ShortcutSettings, ABadFileKeepsEveryDefault) {
  const std::vector<std::string> defaults{"toggle_main=Ctrl+Shift+V", "open_terminal=Ctrl+Alt+T",
                                          "open_browser=Ctrl+Alt+B"};
  // Empty text, a cut-off object, an array, null and a bare string: the last three are valid JSON,
  // but only an object can hold the actions.
  for (const char* text : {"", "{\"toggle_main\": null", "[\"toggle_main\"]", "null", "\"Ctrl+Alt+B\""}) {
    const ShortcutSettings settings = parse_shortcut_settings(text, kDefaults);
    EXPECT_EQ(summary(settings), defaults) << text;
    // A failure of the whole text is reported once, not once per action. The check also guards the
    // index below.
    ASSERT_EQ(settings.problems.size(), 1u) << text;
    EXPECT_NE(settings.problems[0].find("; every shortcut keeps its default"), std::string::npos)
        << settings.problems[0];
  }
}

TEST(ShortcutSettings, AKeyWithoutAWindowsHotKeyKeepsTheDefaultOrIsOff) {
  ShortcutSettings settings = parse_shortcut_settings(R"({"open_browser": "Ctrl+Alt+V"})", kDefaults);
  // Keys the parser would take one day but Windows has no virtual key for.
  settings.choices[0].keys = KeyCombination{.ctrl = true, .key = "Scroll_Lock"};
  // Replaces the Ctrl+Alt+V parsed above, so the first and third actions both hold keys without a
  // hot key.
  settings.choices[2].keys = KeyCombination{.ctrl = true, .key = "Pause"};
  std::vector<ShortcutDefault> defaults = kDefaults;
  defaults[2].default_keys = "Ctrl+Alt+T";  // held by open_terminal
  // The first action falls back to Ctrl+Shift+V, which is free. The third would fall back to
  // Ctrl+Alt+T, but the second action holds it, so both its keys and its hot key end up empty. The
  // call also adds its problems to the settings passed in, which is why they are checked
  // afterwards.
  const auto choices = windows_hot_key_choices(settings, defaults);
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0].keys, parse_combination("Ctrl+Shift+V").value());
  EXPECT_EQ(choices[0].hot_key, (WindowsHotKey{0x4006, 'V'}));
  EXPECT_EQ(choices[1].hot_key, (WindowsHotKey{0x4003, 'T'}));
  EXPECT_EQ(choices[2].keys, std::nullopt);
  EXPECT_EQ(choices[2].hot_key, std::nullopt);
  EXPECT_EQ(settings.problems,
            (std::vector<std::string>{
                "toggle_main: Ctrl+Scroll_Lock has no key Windows can register (\"Scroll_Lock\"); it keeps its default",
                "open_browser: Ctrl+Pause has no key Windows can register (\"Pause\"); it is switched off"}));

  // An action the user switched off gets no hot key and no problem, unlike one that lost its keys
  // in the fallback above.
  ShortcutSettings off = parse_shortcut_settings(R"({"toggle_main": null})", kDefaults);
  const auto none = windows_hot_key_choices(off, kDefaults);
  EXPECT_EQ(none[0].hot_key, std::nullopt);
  EXPECT_EQ(off.problems, std::vector<std::string>{});
}

TEST(ShortcutSettings, TheProgramsShortcutsHaveActionNames) {
  const auto defaults = global_shortcut_defaults();
  // The loop walks both lists with one index, so a difference in length has to stop the test here.
  ASSERT_EQ(defaults.size(), kGlobalShortcuts.size());
  const ShortcutSettings settings = parse_shortcut_settings("{}", defaults);
  // Position is the only link between the defaults, kShortcutActions and kGlobalShortcuts.
  // Reordering one of them alone would give an action another one's keys, and the comparisons
  // below would fail.
  for (size_t i = 0; i < defaults.size(); ++i) {
    EXPECT_EQ(defaults[i].action, kShortcutActions[i].id);
    ASSERT_TRUE(settings.choices[i].keys) << defaults[i].action;
    // Requires each name in kGlobalShortcuts to be spelled exactly as display_name writes it, with
    // modifiers in the order Ctrl, Shift, Alt, Super.
    EXPECT_EQ(display_name(*settings.choices[i].keys), kGlobalShortcuts[i].name);
  }
  EXPECT_EQ(settings.problems, std::vector<std::string>{});
}

// Gives each test a folder of its own, named from a random number and the test's name, so that
// tests running side by side do not share a shortcuts.json.
class ShortcutSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("orvane-shortcuts-" + std::to_string(std::random_device{}()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Gives the owner full access before the removal, because a folder without write or search
    // permission could not be emptied.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(ShortcutSettingsFile, MissingFileIsTheDefaultsWithoutAWord) {
  // The folder is new and nothing was written to it, so the path names no file. That is the normal
  // state of a user without changes and must not count as a problem.
  const ShortcutSettings settings = read_shortcut_settings(dir_ / "shortcuts.json", kDefaults);
  EXPECT_EQ(settings.problems, std::vector<std::string>{});
  EXPECT_EQ(summary(settings)[0], "toggle_main=Ctrl+Shift+V");
}

TEST_F(ShortcutSettingsFile, ReadsTheFileAndLeavesItAsItWas) {
  const auto file = dir_ / "shortcuts.json";
  const std::string text = R"({"toggle_main": null, "open_browser": "Ctrl+Alt+X" )";  // not closed
  std::ofstream(file) << text;
  // The toggle_main entry is well formed, yet the missing brace spoils the whole text, so the
  // single problem is about the JSON and not about an action.
  const ShortcutSettings bad = read_shortcut_settings(file, kDefaults);
  ASSERT_EQ(bad.problems.size(), 1u);
  EXPECT_EQ(bad.problems[0].rfind("is not valid JSON: ", 0), 0u) << bad.problems[0];
  // Reads the raw bytes back to show that a broken file is neither repaired nor replaced by
  // defaults.
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

  // Opening the stream truncates the old text, and the temporary closes at the end of the
  // statement, so the next read sees the complete new content.
  std::ofstream(file) << R"({"toggle_main": null})";
  EXPECT_EQ(summary(read_shortcut_settings(file, kDefaults))[0], "toggle_main=off");
}

TEST_F(ShortcutSettingsFile, UnreadableFileIsReportedWithTheSystemsReason) {
  // A folder in the file's place exists but cannot be read as a file, even by root, whom
  // permission bits would not stop.
  std::filesystem::create_directory(dir_ / "shortcuts.json");
  const ShortcutSettings settings = read_shortcut_settings(dir_ / "shortcuts.json", kDefaults);
  ASSERT_EQ(settings.problems.size(), 1u);
  // The reason is the system's own, as the file layer words it.
  const auto read = files::read_file(dir_ / "shortcuts.json");
  ASSERT_FALSE(read);
  // Builds the expected text from the error of a direct read, so the test does not depend on how a
  // system words it.
  EXPECT_EQ(settings.problems[0], "cannot be read (" + read.error() + "); every shortcut keeps its default");
  EXPECT_EQ(summary(settings)[1], "open_terminal=Ctrl+Alt+T");
}

}  // namespace
}  // namespace orv
