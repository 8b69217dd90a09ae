#include "platform/linux/desktop/shortcuts_desktop.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "app/tray_menu.h"
#include "core/log.h"
#include "lib/window_table.h"
#include "platform/linux/desktop/activation_gtk.h"
#include "platform/linux/session/user_notice.h"

namespace orv::gtk {
namespace {

// The name each of the program's shortcuts has in shortcuts.json and at the
// portal, and what the desktop shows the user it does.
struct ActionName {
  std::string_view default_keys;  // GlobalShortcut::name
  std::string_view id;
  std::string_view description;
};

constexpr std::array<ActionName, 4> kActionNames{{
    {"Ctrl+Shift+V", "toggle_main", "Show or hide the OrvaneOS window"},
    {"Ctrl+Alt+T", "open_terminal", "Open the OrvaneOS terminal"},
    {"Ctrl+Alt+B", "open_browser", "Open the OrvaneOS browser"},
    {"Ctrl+Alt+N", "open_brain", "Open the OrvaneOS Brain"},
}};

const ActionName& action_name(const GlobalShortcut& shortcut) {
  for (const ActionName& a : kActionNames) {
    if (a.default_keys == shortcut.name) return a;
  }
  throw std::logic_error("a global shortcut without an action name: " + std::string(shortcut.name));
}

// Every terminal's paste key.
const KeyCombination kTerminalPaste{.ctrl = true, .shift = true, .key = "v"};

}  // namespace

void DesktopShortcuts::run(GtkWindowHost& windows, const KeyCombination& keys, void (*action)(WindowHost&)) {
  GrabFocusWindows seen_from_shortcut(windows);
  if (keys == kTerminalPaste && seen_from_shortcut.is_focused(kTerminalLabel)) {
    if (WebKitWebView* view = windows.view(kTerminalLabel)) {
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
    }
    return;
  }
  action(seen_from_shortcut);
}

void DesktopShortcuts::install(GtkWindowHost& windows) {
  std::vector<ShortcutDefault> defaults;
  for (const GlobalShortcut& s : kGlobalShortcuts) {
    defaults.push_back({std::string(action_name(s).id), std::string(s.name)});
  }
  const ShortcutSettings settings = read_shortcut_settings(settings_file_, defaults);
  const std::string file = settings_file_.string();
  std::vector<std::string> trouble;
  for (const std::string& problem : settings.problems) {
    log::error("shortcuts", file, " ", problem);
    trouble.push_back(file + " " + problem);
  }

  if (X11Shortcuts::available()) {
    x11_ = std::make_unique<X11Shortcuts>();
    for (size_t i = 0; i < kGlobalShortcuts.size(); ++i) {
      const ShortcutChoice& choice = settings.choices[i];
      if (!choice.keys) {
        log::info("shortcuts", choice.action, " is switched off in ", file);
        continue;
      }
      bool held = false;
      const KeyCombination keys = *choice.keys;
      auto on_press = [this, &windows, keys, action = kGlobalShortcuts[i].on_press] { run(windows, keys, action); };
      if (auto added = x11_->add(keys, on_press, &held); !added) {
        log::warn("shortcuts", added.error(), "; ", choice.action, " runs without a shortcut");
        trouble.push_back(display_name(keys) + (held ? " is held by another program" : ": " + added.error()));
      }
    }
  } else {
    std::vector<PortalShortcuts::Shortcut> wanted;
    for (size_t i = 0; i < kGlobalShortcuts.size(); ++i) {
      const ShortcutChoice& choice = settings.choices[i];
      if (!choice.keys) {
        log::info("shortcuts", choice.action, " is switched off in ", file);
        continue;
      }
      wanted.push_back(
          {choice.action, std::string(action_name(kGlobalShortcuts[i]).description), portal_trigger(*choice.keys)});
    }
    portal_ = std::make_unique<PortalShortcuts>();
    // The desktop chose the keys: the terminal's paste key may be among them.
    portal_->start(std::move(wanted), [this, &windows, settings](const std::string& id, const std::string& token) {
      for (size_t i = 0; i < kGlobalShortcuts.size(); ++i) {
        if (settings.choices[i].action != id) continue;
        if (id == "toggle_main") use_activation_token(windows, std::string(kMainLabel), token);
        run(windows, settings.choices[i].keys.value_or(KeyCombination{}), kGlobalShortcuts[i].on_press);
      }
    });
  }

  if (!trouble.empty()) {
    std::string body;
    for (const std::string& line : trouble) body += line + ".\n";
    body += "Change or switch off OrvaneOS's shortcuts in " + file + ".";
    notify_user("Some OrvaneOS shortcuts are not available", body);
  }
}

}  // namespace orv::gtk
