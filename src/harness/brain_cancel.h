// The running-process slot of one-shot completions: the process id of the most
// recent completion still running, or nothing.
#pragma once

#include <optional>

#include "core/guarded.h"
#include "lib/process.h"

namespace orv {

struct BrainCancel {
  Guarded<std::optional<ProcessId>> pid;
};

}  // namespace orv
