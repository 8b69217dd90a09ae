/*
 * Turns the text of the settings file into one choice per default, keeping the default where an
 * entry is wrong and collecting a message for each problem. read_shortcut_settings() loads the
 * text and passes it to parse_shortcut_settings(), which runs each string through
 * parse_combination(). The key is stored as a normalised keysym name, so different spellings of a
 * combination compare equal and duplicates can be found. Errors come back as text beside the
 * choices, so a caller still has a full list to work with.
 */
#include "platform/linux/desktop/shortcuts_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "core/json.h"
#include "core/os_error.h"
#include "platform/posix/fd.h"

namespace orv::gtk {
namespace {

struct NamedKey {
  std::string_view name;    // as users write and read it
  std::string_view keysym;  // the X keysym name
};

// Keys with a name, beside letters, digits and function keys. The second
// spelling of some is accepted too (Enter, Esc, Del, PageUp).
constexpr std::array<NamedKey, 19> kNamedKeys{{
    {"Space", "space"},
    {"Tab", "Tab"},
    {"Return", "Return"},
    {"Enter", "Return"},
    {"Escape", "Escape"},
    {"Esc", "Escape"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"Del", "Delete"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"Page_Up", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Page_Down", "Page_Down"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower() is undefined for a negative char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Takes F1 to F24 without a leading zero: "F5" and "F24" pass, "F0", "F05" and "F25" do not. The
// length and digit tests come before stoi(), which therefore gets one or two digits and cannot
// throw.
bool is_function_key(std::string_view keysym) {
  if (keysym.size() < 2 || keysym.size() > 3 || keysym[0] != 'F') return false;
  if (!std::all_of(keysym.begin() + 1, keysym.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  const int n = std::stoi(std::string(keysym.substr(1)));
  return keysym[1] != '0' && n >= 1 && n <= 24;
}

// The keysym of a key as the user wrote it; nullopt when it is none we take.
std::optional<std::string> key_symbol(std::string_view key) {
  // A letter or digit is its own keysym in lower case, "V" giving "v". A lone "f" ends here as a
  // letter and never reaches the function key test.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  // Lets "f5" pass as "F5".
  const std::string upper_f =
      key.empty() ? "" : std::string(1, static_cast<char>(std::toupper(key[0]))) + std::string(key.substr(1));
  if (is_function_key(upper_f)) return upper_f;
  for (const NamedKey& named : kNamedKeys) {
    if (lower(named.name) == lower(key)) return std::string(named.keysym);
  }
  return std::nullopt;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Splits at each '+' and takes the last part as the key, the ones before it as modifiers: " ctrl +
// Shift+V " gives ctrl, shift and the key "v". The parts are views into `text`, so no copy is made
// until an error or the result needs one.
Result<KeyCombination> parse_combination(std::string_view text) {
  const std::string_view whole = trim(text);
  if (whole.empty()) return Error{"is empty (null switches a shortcut off)"};
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = whole.find('+', start);
    // Empty parts are kept so that they can be reported: "Ctrl++V" fails on its middle part,
    // "Ctrl+" on its missing key.
    parts.push_back(trim(whole.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyCombination keys;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string modifier = lower(parts[i]);
    // Both spellings of Ctrl lead to one flag, so "Ctrl+Control+V" is refused as a repeat.
    bool* flag = modifier == "ctrl" || modifier == "control" ? &keys.ctrl
                 : modifier == "shift"                       ? &keys.shift
                 : modifier == "alt"                         ? &keys.alt
                 : modifier == "super"                       ? &keys.super
                                                             : nullptr;
    if (parts[i].empty()) return Error{in_quotes(whole) + " has an empty part between two '+'"};
    if (!flag) {
      return Error{in_quotes(whole) + ": unknown modifier " + in_quotes(parts[i]) + " (Ctrl, Shift, Alt or Super)"};
    }
    if (*flag) return Error{in_quotes(whole) + " names " + in_quotes(parts[i]) + " twice"};
    *flag = true;
  }
  const std::string_view key = parts.back();
  if (key.empty()) return Error{in_quotes(whole) + " ends without a key"};
  auto symbol = key_symbol(key);
  if (!symbol) {
    return Error{in_quotes(whole) + ": unknown key " + in_quotes(key) +
                 " (a letter, a digit, F1 to F24, Space, Tab, Return, Escape, Insert, Delete, Home, End, PageUp, "
                 "PageDown or an arrow key)"};
  }
  keys.key = std::move(*symbol);
  // Shift does not count as enough: "Shift+F5" passes for its function key, "Shift+A" and a bare
  // "Tab" are refused.
  if (!keys.ctrl && !keys.alt && !keys.super && !is_function_key(keys.key)) {
    return Error{in_quotes(whole) + " needs Ctrl, Alt or Super: without them it would take the key from every program"};
  }
  return keys;
}

std::string display_name(const KeyCombination& keys) {
  std::string out;
  if (keys.ctrl) out += "Ctrl+";
  if (keys.shift) out += "Shift+";
  if (keys.alt) out += "Alt+";
  if (keys.super) out += "Super+";
  if (keys.key.size() == 1) {
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(keys.key[0])));
    return out;
  }
  // The first row with the keysym gives the name, so a key written "Esc" is shown as "Escape" and
  // "Page_Up" as "PageUp"; reordering the table would change that. Function keys have no row and
  // fall through to their own name.
  for (const NamedKey& named : kNamedKeys) {
    if (named.keysym == keys.key) return out + std::string(named.name);
  }
  return out + keys.key;
}

// Super is written LOGO and the key stays a keysym name, so Super+PageUp gives "LOGO+Page_Up".
std::string portal_trigger(const KeyCombination& keys) {
  std::string out;
  if (keys.ctrl) out += "CTRL+";
  if (keys.shift) out += "SHIFT+";
  if (keys.alt) out += "ALT+";
  if (keys.super) out += "LOGO+";
  return out + keys.key;
}

// The choices start as the defaults and entries only overwrite their keys, so count and order hold
// whatever the file names; callers index by that order. A default that does not parse starts
// switched off.
ShortcutSettings parse_shortcut_settings(std::string_view text, const std::vector<ShortcutDefault>& defaults) {
  ShortcutSettings settings;
  for (const ShortcutDefault& d : defaults) {
    auto keys = parse_combination(d.default_keys);
    settings.choices.push_back({d.action, keys ? std::optional(*keys) : std::nullopt});
  }
  std::string known;
  for (const ShortcutDefault& d : defaults) known += (known.empty() ? "" : ", ") + d.action;

  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) {
    settings.problems.push_back(
        (parsed ? std::string("is not a JSON object") : "is not valid JSON: " + parsed.error()) +
        "; every shortcut keeps its default");
    return settings;
  }
  for (const auto& item : parsed->items()) {
    const std::string& action = item.key();
    const auto& value = item.value();
    const auto choice = std::find_if(settings.choices.begin(), settings.choices.end(),
                                     [&](const ShortcutChoice& c) { return c.action == action; });
    if (choice == settings.choices.end()) {
      settings.problems.push_back("unknown action " + in_quotes(action) + " (known: " + known + "); ignored");
      continue;
    }
    if (value.is_null()) {
      choice->keys.reset();
      continue;
    }
    if (!value.is_string()) {
      settings.problems.push_back(action + " must be a key combination such as \"Ctrl+Alt+O\" or null, not " +
                                  value.dump() + "; it keeps its default");
      continue;
    }
    auto keys = parse_combination(value.get<std::string>());
    if (!keys) {
      settings.problems.push_back(action + ": " + keys.error() + "; it keeps its default");
      continue;
    }
    choice->keys = std::move(*keys);
  }
  // Runs after the entries are in, so it compares final combinations and not defaults the file has
  // replaced. "Later" follows the defaults' order, not the file's: if the first and third actions
  // share Ctrl+Alt+O, the third loses it.
  for (size_t i = 0; i < settings.choices.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      ShortcutChoice& later = settings.choices[i];
      // Without the first test two switched-off actions would compare equal. It also ends the
      // matching once `later` is reset, so an action is reported once.
      if (later.keys && settings.choices[j].keys == later.keys) {
        settings.problems.push_back(later.action + " has the combination of " + settings.choices[j].action + " (" +
                                    display_name(*later.keys) + "); it is switched off");
        later.keys.reset();
      }
    }
  }
  return settings;
}

ShortcutSettings read_shortcut_settings(const std::filesystem::path& file,
                                        const std::vector<ShortcutDefault>& defaults) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // An empty object overrides nothing, so this yields the plain defaults.
  if (!fd && errno == ENOENT) return parse_shortcut_settings("{}", defaults);
  std::string text;
  int failure = fd ? 0 : errno;
  char buffer[4096];
  // An interrupted read is tried again, and 0 bytes mark the end of the file.
  while (fd && failure == 0) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // Text read before the failure is dropped, not parsed. A directory in the file's place ends here
  // too: it opens, but reading it fails.
  if (failure != 0) {
    ShortcutSettings settings = parse_shortcut_settings("{}", defaults);
    settings.problems.push_back("cannot be read (" + os_error_text(failure) + "); every shortcut keeps its default");
    return settings;
  }
  return parse_shortcut_settings(text, defaults);
}

}  // namespace orv::gtk
