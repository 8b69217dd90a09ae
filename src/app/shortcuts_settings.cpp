#include "app/shortcuts_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "core/files.h"
#include "core/json.h"
#include "lib/window_table.h"

namespace orv {
namespace {

struct NamedKey {
  std::string_view name;    // as users write and read it
  std::string_view keysym;  // the X keysym name
};

struct VirtualKey {
  std::string_view keysym;
  unsigned code;  // Windows' VK_ code
};

// The named keys' virtual-key codes; letters, digits and function keys are
// computed.
constexpr std::array<VirtualKey, 14> kVirtualKeys{{
    {"space", 0x20},      // VK_SPACE
    {"Tab", 0x09},        // VK_TAB
    {"Return", 0x0D},     // VK_RETURN
    {"Escape", 0x1B},     // VK_ESCAPE
    {"Insert", 0x2D},     // VK_INSERT
    {"Delete", 0x2E},     // VK_DELETE
    {"Home", 0x24},       // VK_HOME
    {"End", 0x23},        // VK_END
    {"Page_Up", 0x21},    // VK_PRIOR
    {"Page_Down", 0x22},  // VK_NEXT
    {"Left", 0x25},       // VK_LEFT
    {"Up", 0x26},         // VK_UP
    {"Right", 0x27},      // VK_RIGHT
    {"Down", 0x28},       // VK_DOWN
}};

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
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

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
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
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

Result<KeyCombination> parse_combination(std::string_view text) {
  const std::string_view whole = trim(text);
  if (whole.empty()) return Error{"is empty (null switches a shortcut off)"};
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = whole.find('+', start);
    parts.push_back(trim(whole.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyCombination keys;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string modifier = lower(parts[i]);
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
  for (const NamedKey& named : kNamedKeys) {
    if (named.keysym == keys.key) return out + std::string(named.name);
  }
  return out + keys.key;
}

std::string portal_trigger(const KeyCombination& keys) {
  std::string out;
  if (keys.ctrl) out += "CTRL+";
  if (keys.shift) out += "SHIFT+";
  if (keys.alt) out += "ALT+";
  if (keys.super) out += "LOGO+";
  return out + keys.key;
}

Result<WindowsHotKey> windows_hot_key(const KeyCombination& keys) {
  WindowsHotKey hot_key;
  hot_key.modifiers = 0x4000;  // MOD_NOREPEAT
  if (keys.alt) hot_key.modifiers |= 0x1;
  if (keys.ctrl) hot_key.modifiers |= 0x2;
  if (keys.shift) hot_key.modifiers |= 0x4;
  if (keys.super) hot_key.modifiers |= 0x8;
  const std::string& key = keys.key;
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    hot_key.virtual_key = static_cast<unsigned>(key[0] - 'a' + 'A');  // 'A' to 'Z'
  } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
    hot_key.virtual_key = static_cast<unsigned>(key[0]);  // '0' to '9'
  } else if (is_function_key(key)) {
    hot_key.virtual_key = 0x70 + static_cast<unsigned>(std::stoi(key.substr(1)) - 1);  // VK_F1 to VK_F24
  } else {
    const auto named =
        std::find_if(kVirtualKeys.begin(), kVirtualKeys.end(), [&](const VirtualKey& v) { return v.keysym == key; });
    if (named == kVirtualKeys.end()) {
      return Error{display_name(keys) + " has no key Windows can register (" + in_quotes(key) + ")"};
    }
    hot_key.virtual_key = named->code;
  }
  return hot_key;
}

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
  for (size_t i = 0; i < settings.choices.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      ShortcutChoice& later = settings.choices[i];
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
  auto text = files::read_file(file);
  if (!text) {
    std::error_code ec;
    // No file: every shortcut keeps its default, and nothing is wrong.
    if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) {
      return parse_shortcut_settings("{}", defaults);
    }
    ShortcutSettings settings = parse_shortcut_settings("{}", defaults);
    settings.problems.push_back("cannot be read (" + text.error() + "); every shortcut keeps its default");
    return settings;
  }
  return parse_shortcut_settings(*text, defaults);
}

const ShortcutAction& shortcut_action(const GlobalShortcut& shortcut) {
  for (const ShortcutAction& a : kShortcutActions) {
    if (a.default_keys == shortcut.name) return a;
  }
  throw std::logic_error("a global shortcut without an action name: " + std::string(shortcut.name));
}

std::vector<ShortcutDefault> global_shortcut_defaults() {
  std::vector<ShortcutDefault> defaults;
  for (const GlobalShortcut& s : kGlobalShortcuts) {
    defaults.push_back({std::string(shortcut_action(s).id), std::string(s.name)});
  }
  return defaults;
}

bool pastes_in_terminal(const KeyCombination& keys, const WindowHost& windows) {
  return keys == kTerminalPaste && windows.exists(kTerminalLabel) && windows.is_focused(kTerminalLabel);
}

std::vector<WindowsHotKeyChoice> windows_hot_key_choices(ShortcutSettings& settings,
                                                         const std::vector<ShortcutDefault>& defaults) {
  std::vector<WindowsHotKeyChoice> out;
  for (const ShortcutChoice& choice : settings.choices) {
    WindowsHotKeyChoice hot{choice.action, choice.keys, std::nullopt};
    if (choice.keys) {
      if (auto mapped = windows_hot_key(*choice.keys)) {
        hot.hot_key = *mapped;
      } else {
        hot.keys.reset();
        const auto d = std::find_if(defaults.begin(), defaults.end(),
                                    [&](const ShortcutDefault& x) { return x.action == choice.action; });
        auto fallback =
            d == defaults.end() ? Result<KeyCombination>(Error{"no default"}) : parse_combination(d->default_keys);
        auto fallback_key = fallback ? windows_hot_key(*fallback) : Result<WindowsHotKey>(Error{fallback.error()});
        const bool taken = fallback && std::any_of(settings.choices.begin(), settings.choices.end(),
                                                   [&](const ShortcutChoice& c) { return c.keys == *fallback; });
        if (fallback_key && !taken) {
          hot.keys = *fallback;
          hot.hot_key = *fallback_key;
          settings.problems.push_back(choice.action + ": " + mapped.error() + "; it keeps its default");
        } else {
          settings.problems.push_back(choice.action + ": " + mapped.error() + "; it is switched off");
        }
      }
    }
    out.push_back(std::move(hot));
  }
  return out;
}

ShortcutNotice shortcut_trouble_notice(const std::vector<std::string>& trouble, std::string_view file) {
  std::string body;
  for (const std::string& line : trouble) body += line + ".\n";
  body += "Change or switch off OrvaneOS's shortcuts in " + std::string(file) + ".";
  return {"Some OrvaneOS shortcuts are not available", std::move(body)};
}

}  // namespace orv
