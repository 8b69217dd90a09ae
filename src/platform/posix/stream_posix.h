// Byte streams (core/stream.h) over file descriptors, for the POSIX back
// end's own code: a launcher hands its children's pipes out as streams.
#pragma once

#include "core/stream.h"
#include "platform/posix/fd.h"

namespace orv::posix {

// A stream owning fd (which may be empty: then the stream holds nothing).
Stream stream_of(UniqueFd fd);

// The descriptor a stream holds, still the stream's; -1 when it holds nothing.
int fd_of(const Stream& stream);

}  // namespace orv::posix
