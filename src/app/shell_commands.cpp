/*
 * Implements the shell's own commands: a health check, window openers and moves of the main
 * window. The openers only queue work on the UI thread, so their null result means "queued", not
 * "opened". Navigation runs a script in the main window and does report failure.
 */
#include "app/shell_commands.h"

#include "core/text.h"
#include "lib/services.h"
#include "lib/window_table.h"

namespace orv {
namespace {

// The opener runs after the current event, never inside the call itself;
// nothing it does is reported back.
CommandResult queue_opener(Services& services, std::string_view label) {
  // The lambda holds a view of the label, not a copy, so the characters must outlive the queued
  // event.
  services.ui.post([&services, label] {
    if (services.windows) services.windows->open_local(label);
  });
  return nullptr;
}

}  // namespace

std::string navigation_script(std::string_view target) {
  return "window.location.assign(" + text::json_quote(target) + ")";
}

CommandResult healthcheck(const Args&, const Call&, Services&) { return Json("ok"); }

CommandResult app_navigate(const Args& args, const Call&, Services& services) {
  const std::string_view path = text::trim(args.string("path"));
  if (path.empty() || path.front() != '/') return Error{"Navigation path must start with '/'."};
  if (!services.windows || !services.windows->exists(kMainLabel)) return Error{"Main window not available."};
  const std::string target = services.config.operator_origin + std::string(path);
  // A script that could not be run returns here, before the window is brought forward.
  if (auto ran = services.windows->eval(kMainLabel, navigation_script(target)); !ran) return Error{ran.error()};
  bring_forward_main(*services.windows);
  return nullptr;
}

CommandResult ui_open_pim(const Args&, const Call&, Services& services) {
  return queue_opener(services, kPimLocalLabel);
}
CommandResult ui_open_brain(const Args&, const Call&, Services& services) {
  return queue_opener(services, kBrainLabel);
}
CommandResult ui_open_browser(const Args&, const Call&, Services& services) {
  return queue_opener(services, kBrowserLabel);
}
CommandResult ui_open_terminal(const Args&, const Call&, Services& services) {
  return queue_opener(services, kTerminalLabel);
}

}  // namespace orv
