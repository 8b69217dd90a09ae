// The running-process slot of one-shot completions: the process id of the most
// recent completion still running, or nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "core/guarded.h"

namespace orv {

struct BrainCancel {
  Guarded<std::optional<uint32_t>> pid;
};

}  // namespace orv
