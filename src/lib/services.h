// The facilities every command handler may use, handed to it by reference.
// The state a subsystem keeps between calls is handed to its handlers on its
// own (app/managed_state.h).
#pragma once

#include "core/executor.h"
#include "lib/app_config.h"
#include "lib/app_control.h"
#include "lib/dialogs.h"
#include "lib/events.h"
#include "lib/installation.h"
#include "lib/paths.h"
#include "lib/process.h"
#include "lib/window_host.h"

namespace orv {

struct Services {
  const AppConfig& config;
  Paths paths;
  EventSink& events;
  UiExecutor& ui;
  ProcessLauncher& processes;     // every child process is started and ended through it
  WindowHost* windows = nullptr;  // absent in unit tests without a display
  AppControl* app = nullptr;
  Dialogs* dialogs = nullptr;
  Installation* installation = nullptr;  // absent: a standalone copy, updated file by file
};

}  // namespace orv
