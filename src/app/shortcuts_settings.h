// The user's choice of global shortcuts: `shortcuts.json` in the per-user
// configuration folder names, for each action, a key combination or null for
// none, e.g. {"toggle_main": "Ctrl+Alt+O", "open_terminal": null}. Actions the
// file leaves out keep their default. The defaults collide with desktop keys
// (Ctrl+Alt+T opens the desktop's terminal on GNOME and Ubuntu, Ctrl+Shift+V
// pastes in every terminal, Windows Terminal's among them), so the user may
// move or drop them. Every desktop back end reads the choice here and turns
// each combination into its own grab: an X11 key grab, a portal trigger, a
// Windows hot key. Pure: reading the file is the only system call. Any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray_menu.h"
#include "core/result.h"

namespace orv {

struct KeyCombination {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // the X keysym name: "v", "F5", "space", "Page_Up"

  bool operator==(const KeyCombination&) const = default;
};

// "Ctrl+Shift+V", "super+F5", "Alt+Space": modifiers (Ctrl, Shift, Alt, Super;
// any case, each once) then one key (a letter, a digit, F1 to F24 or a named
// key). A combination needs Ctrl, Alt or Super unless its key is a function
// key: a grab of Shift+A would take capitals from every program.
Result<KeyCombination> parse_combination(std::string_view text);

// As users read it: "Ctrl+Shift+V".
std::string display_name(const KeyCombination& keys);

// In the shortcut syntax of the desktop portal: "CTRL+SHIFT+v".
std::string portal_trigger(const KeyCombination& keys);

// A combination as Windows' RegisterHotKey takes it: MOD_ALT 1, MOD_CONTROL 2,
// MOD_SHIFT 4, MOD_WIN 8 and MOD_NOREPEAT 0x4000 (a key held down is one
// press), and the key's virtual-key code.
struct WindowsHotKey {
  unsigned modifiers = 0;
  unsigned virtual_key = 0;

  bool operator==(const WindowsHotKey&) const = default;
};

// Fails for a key Windows has no virtual-key code for.
Result<WindowsHotKey> windows_hot_key(const KeyCombination& keys);

struct ShortcutDefault {
  std::string action;        // e.g. "toggle_main"
  std::string default_keys;  // e.g. "Ctrl+Shift+V"; must parse
};

struct ShortcutChoice {
  std::string action;
  std::optional<KeyCombination> keys;  // none: switched off
};

struct ShortcutSettings {
  std::vector<ShortcutChoice> choices;  // one per default, in the defaults' order
  std::vector<std::string> problems;    // what was wrong with the file, for the log
};

// The choices the file's text makes. An entry that is wrong is reported and
// its action keeps the default; a text that is no JSON object is reported and
// every action keeps its default. Two actions on one combination: the later
// one is switched off and reported.
ShortcutSettings parse_shortcut_settings(std::string_view text, const std::vector<ShortcutDefault>& defaults);

// The same for the file: a missing file is the defaults without a word; one
// that cannot be read is reported. The file is only ever read.
ShortcutSettings read_shortcut_settings(const std::filesystem::path& file,
                                        const std::vector<ShortcutDefault>& defaults);

// The program's own shortcuts (kGlobalShortcuts) under the names the file and
// the desktop portal know them by.
struct ShortcutAction {
  std::string_view default_keys;  // GlobalShortcut::name
  std::string_view id;            // the action's name in shortcuts.json
  std::string_view description;   // what the desktop shows the user it does
};
inline constexpr std::array<ShortcutAction, 4> kShortcutActions{{
    {"Ctrl+Shift+V", "toggle_main", "Show or hide the OrvaneOS window"},
    {"Ctrl+Alt+T", "open_terminal", "Open the OrvaneOS terminal"},
    {"Ctrl+Alt+B", "open_browser", "Open the OrvaneOS browser"},
    {"Ctrl+Alt+N", "open_brain", "Open the OrvaneOS Brain"},
}};

// The action of a shortcut of kGlobalShortcuts; throws std::logic_error for
// one without.
const ShortcutAction& shortcut_action(const GlobalShortcut& shortcut);

// kGlobalShortcuts' defaults, in their order, for the file's parser.
std::vector<ShortcutDefault> global_shortcut_defaults();

// Every terminal's paste key. While our own terminal window has the focus it
// pastes there, whatever action the combination is bound to.
inline const KeyCombination kTerminalPaste{.ctrl = true, .shift = true, .key = "v"};
bool pastes_in_terminal(const KeyCombination& keys, const WindowHost& windows);

// The user's choice as Windows hot keys, one per choice in the choices'
// order (none: switched off). A combination without a virtual key is
// reported like an entry the file got wrong: its action keeps its default,
// unless the default has no hot key either or another action holds it; then
// it is off.
struct WindowsHotKeyChoice {
  std::string action;
  std::optional<KeyCombination> keys;
  std::optional<WindowsHotKey> hot_key;
};
std::vector<WindowsHotKeyChoice> windows_hot_key_choices(ShortcutSettings& settings,
                                                         const std::vector<ShortcutDefault>& defaults);

// What the user is told once about the shortcuts that could not be had:
// `trouble` holds one line for each, `file` is the settings file.
struct ShortcutNotice {
  std::string title;
  std::string body;
};
ShortcutNotice shortcut_trouble_notice(const std::vector<std::string>& trouble, std::string_view file);

}  // namespace orv
