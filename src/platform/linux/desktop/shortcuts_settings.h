// The user's choice of global shortcuts on Linux: `shortcuts.json` in the
// per-user configuration folder names, for each action, a key combination or
// null for none, e.g. {"toggle_main": "Ctrl+Alt+O", "open_terminal": null}.
// Actions the file leaves out keep their default. The defaults collide with
// desktop keys (Ctrl+Alt+T opens the desktop's terminal on GNOME and Ubuntu,
// Ctrl+Shift+V pastes in every terminal), so the user may move or drop them.
// Pure: reading the file is the only system call. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orv::gtk {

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

}  // namespace orv::gtk
