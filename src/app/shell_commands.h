// Commands of the shell itself: the health check, the window openers and
// moving the main window within the operator web app.
#pragma once

#include "lib/command.h"

namespace orv {

CommandResult healthcheck(const Args& args, const Call& call, Services& services);
CommandResult app_navigate(const Args& args, const Call& call, Services& services);
CommandResult ui_open_pim(const Args& args, const Call& call, Services& services);
CommandResult ui_open_brain(const Args& args, const Call& call, Services& services);
CommandResult ui_open_browser(const Args& args, const Call& call, Services& services);
CommandResult ui_open_terminal(const Args& args, const Call& call, Services& services);

// The script that moves a document to target: the target as a JSON string
// literal, so quotes and backslashes cannot break out of it.
std::string navigation_script(std::string_view target);

}  // namespace orv
