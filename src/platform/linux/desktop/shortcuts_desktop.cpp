/*
 * Reads the shortcut settings and registers the chosen combinations as X11 grabs or, where those
 * are not available, through the desktop portal. Both routes end in run(), which either pastes
 * into the terminal or calls the action. The choices and kGlobalShortcuts are matched by index, so
 * the defaults must keep the table's order. Problems in the file and failed grabs are gathered and
 * shown in one notice at the end.
 */
#include "platform/linux/desktop/shortcuts_desktop.h"

#include "app/shortcuts_settings.h"
#include "app/tray_menu.h"
#include "core/log.h"
#include "lib/window_table.h"
#include "platform/linux/desktop/activation_gtk.h"
#include "platform/linux/session/user_notice.h"

namespace orv::gtk {

void DesktopShortcuts::run(GtkWindowHost& windows, const KeyCombination& keys, void (*action)(WindowHost&)) {
  GrabFocusWindows seen_from_shortcut(windows);
  // The paste test comes first and returns even when the terminal has no view, so a press that
  // counts as a paste never also runs the action.
  if (pastes_in_terminal(keys, seen_from_shortcut)) {
    if (WebKitWebView* view = windows.view(kTerminalLabel)) {
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
    }
    return;
  }
  action(seen_from_shortcut);
}

void DesktopShortcuts::install(GtkWindowHost& windows) {
  const ShortcutSettings settings = read_shortcut_settings(settings_file_, global_shortcut_defaults());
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
      // `keys` and the action are copied because they belong to this loop pass, while `windows` is
      // held by reference and must outlive the grabs.
      auto on_press = [this, &windows, keys, action = kGlobalShortcuts[i].on_press] { run(windows, keys, action); };
      // A failed grab does not end the loop; `held` picks the wording of the notice.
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
          {choice.action, std::string(shortcut_action(kGlobalShortcuts[i]).description), portal_trigger(*choice.keys)});
    }
    portal_ = std::make_unique<PortalShortcuts>();
    // The desktop chose the keys: the terminal's paste key may be among them.
    portal_->start(std::move(wanted), [this, &windows, settings](const std::string& id, const std::string& token) {
      for (size_t i = 0; i < kGlobalShortcuts.size(); ++i) {
        if (settings.choices[i].action != id) continue;
        // The token goes in before run(), so it is there when the action asks for the focus.
        if (id == "toggle_main") use_activation_token(windows, std::string(kMainLabel), token);
        run(windows, settings.choices[i].keys.value_or(KeyCombination{}), kGlobalShortcuts[i].on_press);
      }
    });
  }

  if (!trouble.empty()) {
    const ShortcutNotice notice = shortcut_trouble_notice(trouble, file);
    notify_user(notice.title, notice.body);
  }
}

}  // namespace orv::gtk
