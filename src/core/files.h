// Writing files whole or not at all. The callers word their own errors from
// the step that failed and the operating system's error number.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace orv::files {

// The step of a replacement that failed.
enum class Step {
  Create,      // making the new file beside the target
  Write,       // setting its mode, writing, syncing or closing it
  Rename,      // putting it in place of the target
  SyncFolder,  // making the rename durable; the target is already replaced
};

struct ReplaceError {
  Step step;
  int code;                    // the errno
  std::filesystem::path temp;  // the new file's name; empty when it was never made
};

// Puts bytes in place of target whole or not at all: a new file in the same
// folder (named after target with a leading dot, so folder listings skip one
// a crash left behind) is written, synced and renamed over target, so a full
// disk, a failing write or a crash at any point leaves the old file byte for
// byte. Before the rename, a failure removes the new file again. mode: the
// new file's permissions, set exactly whatever the umask; without it, 0666
// less the umask. Links are not followed: a link at target is replaced.
// Nothing on success.
[[nodiscard]] std::optional<ReplaceError> replace(const std::filesystem::path& target, std::string_view bytes,
                                                  std::optional<mode_t> mode);

// Writes a file that must not exist yet, atomically with the existence test
// (mode 0666 less the umask). 0, or the errno of the step that failed (EEXIST
// when the file exists); a failed write removes the file again, so no cut-off
// file is left behind.
[[nodiscard]] int create_new(const std::filesystem::path& file, std::string_view bytes);

}  // namespace orv::files
