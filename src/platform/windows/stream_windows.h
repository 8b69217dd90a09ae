// Byte streams (core/stream.h) over Win32 handles, for the Windows back
// end's own code: a launcher hands its children's pipes out as streams.
#pragma once

#include "core/result.h"
#include "core/stream.h"
#include "platform/windows/wide.h"

namespace orv::win {

// A stream owning handle (which may be empty: then the stream holds
// nothing). Only a handle opened for overlapped I/O (FILE_FLAG_OVERLAPPED)
// can be read with a deadline or waited on; any other is read and written
// as it blocks, and counts as readable in every wait.
Stream stream_of(Handle handle, bool overlapped);

// The handle a stream holds, still the stream's; INVALID_HANDLE_VALUE when
// it holds nothing.
HANDLE handle_of(const Stream& stream);

// A pipe between this program and a child about to start: ours, an
// overlapped stream this program keeps, and the child's end, a blocking
// handle that can be inherited (hand it to the child and close it here).
struct ChildPipe {
  Stream ours;
  Handle theirs;
};
enum class ChildEnd { Reads, Writes };
Result<ChildPipe> make_child_pipe(ChildEnd child_end);

}  // namespace orv::win
