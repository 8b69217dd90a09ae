// Files and folders as the operating system keeps them: whole-file reads and
// writes, one folder's entries, what a name is, and paths from and to UTF-8
// text. Declared here in the program's own terms, implemented once per
// system (src/platform/posix, src/platform/windows). Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace orv::files {

// The path a UTF-8 text names. On POSIX the bytes are the name as they stand
// (a name need not be UTF-8 there); on Windows they are decoded, a broken
// sequence as U+FFFD. Never throws.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text: on POSIX its bytes as they stand, on Windows
// encoded, a lone surrogate as U+FFFD. Never throws.
std::string utf8_of(const std::filesystem::path& path);

// The whole content of a file, or the operating system's text for why not.
Result<std::string> read_file(const std::filesystem::path& file);

// Who may use a file a replacement makes.
enum class Access {
  // As the system makes new files for the user: on POSIX 0666 less the umask;
  // on Windows what the folder passes on.
  Default,
  // Only the user may read and write it: on POSIX 0600, set exactly whatever
  // the umask; on Windows what the folder passes on (the user's own folders
  // are the user's alone).
  Private,
  // The user may write it and everyone may read and run it: on POSIX 0755,
  // set exactly; on Windows as Default.
  Executable,
  // What the replaced file had (Default when there was none). A folder at the
  // name, or a file the user may not write, is refused before anything is
  // written: the rename needs only the folder's permission, so a file its
  // owner made read-only would otherwise be replaced all the same.
  AsBefore,
};

// The step of a replacement that failed.
enum class Step {
  Create,      // looking at the target (AsBefore) or making the new file beside it
  Write,       // setting its access, writing, syncing or closing it
  Rename,      // putting it in place of the target
  SyncFolder,  // making the rename durable; the target is already replaced
};

struct ReplaceError {
  Step step;
  std::error_code error;       // message() is the operating system's text
  std::filesystem::path temp;  // the new file's name; empty when it was never made
};

// Puts bytes in place of target whole or not at all: a new file in the same
// folder (named after target with a leading dot, so folder listings skip one
// a crash left behind) is written, synced and renamed over target, so a full
// disk, a failing write or a crash at any point leaves the old file byte for
// byte. Before the rename, a failure removes the new file again. Links are
// not followed: a link at target is replaced. Nothing on success.
[[nodiscard]] std::optional<ReplaceError> replace(const std::filesystem::path& target, std::string_view bytes,
                                                  Access access);

// Writes a file that must not exist yet, atomically with the existence test
// (Access::Default). Nothing, or the error of the step that failed (equal to
// std::errc::file_exists when the file exists); a failed write removes the
// file again, so no cut-off file is left behind.
[[nodiscard]] std::error_code create_new(const std::filesystem::path& file, std::string_view bytes);

// Makes one folder (its parent must exist) that only the user may enter: on
// POSIX mode 0700 less the umask; on Windows the folder passes on what its
// parent has. An existing one is left as it is and reported as
// std::errc::file_exists.
[[nodiscard]] std::error_code make_private_folder(const std::filesystem::path& dir);

// Why an existing folder could not be made the user's alone.
struct PrivateFolderError {
  enum class Reason {
    Link,        // the name is a link (POSIX) or a link or junction (Windows)
    NotFolder,   // the name is something other than a folder
    OtherOwner,  // the folder belongs to another user (POSIX)
    System,      // error says why
  };
  Reason reason;
  std::error_code error{};  // set for System; message() is the operating system's text
};

// Makes the existing folder dir the user's alone, looking at the name
// itself, never through a link, so the folder checked is the one that is
// used. POSIX: the folder must be the user's own and gets mode 0700 exactly.
// Windows: it must be a folder and no link or junction, and keeps the access
// it has (the user's own folders are the user's alone). Nothing when done.
[[nodiscard]] std::optional<PrivateFolderError> make_folder_private(const std::filesystem::path& dir);

// The text of the link at file when it is one (POSIX symbolic links; Windows
// symbolic links and junctions), as the link holds it: a relative one is
// relative to the link's own folder. Nothing, with error clear, when file is
// no link or does not exist; nothing with error set when it cannot be read.
std::optional<std::filesystem::path> read_link(const std::filesystem::path& file, std::error_code& error);

enum class EntryKind { File, Folder, Link, Other };

// One file or folder whatever its names: two names of one folder (a link and
// the folder) give equal ids. POSIX: device and inode; Windows: the volume's
// serial number and the file's index on it.
struct FileId {
  uint64_t volume = 0;
  uint64_t index_high = 0;
  uint64_t index_low = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  EntryKind kind = EntryKind::Other;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};  // the content's last change
  FileId id;
};

// Whether the name of a link means the link itself or what it leads to.
enum class Links { Follow, Own };

std::optional<FileInfo> info(const std::filesystem::path& file, Links links, std::error_code& error);

// An open folder, read entry by entry in the order the system keeps them.
// Names inside it are single names ("note.md"), never paths. Moves, never
// copies; one thread at a time.
class Folder {
 public:
  struct Entry {
    // The name as the system gives it: on POSIX its bytes, which need not be
    // UTF-8; on Windows UTF-8.
    std::string name;
    EntryKind kind;  // the entry's own: a link is a Link
  };

  // Opens the folder at dir, following links.
  static std::optional<Folder> open(const std::filesystem::path& dir, std::error_code& error);

  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  ~Folder();

  // The next entry, "." and ".." left out; nothing at the end or when the
  // folder can no longer be read.
  std::optional<Entry> next();

  // The folder called name inside this one, following a link.
  std::optional<Folder> open_folder(std::string_view name, std::error_code& error) const;

  // What name inside this one is.
  std::optional<FileInfo> info(std::string_view name, Links links, std::error_code& error) const;

  // This folder's own identity (the folder a link led to, not the link).
  const FileId& id() const;

  struct State;  // the system's handles, defined by each implementation

 private:
  explicit Folder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The program's own files go through these: whole-file writes and private
// folders, with the operating system's text as the error.

// Creates the configuration folder (and missing parents) so that only the user
// may enter it (files::make_private_folder); an existing folder keeps its
// access. The error is the operating system's text.
Status ensure_private_dir(const std::filesystem::path& dir);

// Replaces a file whole or not at all: a new file beside it is written,
// synced and renamed over it, so a full disk, a failed write or a crash leaves
// the old file byte for byte. A link is written through: the file it points
// at gets the new content and the link stays. An existing file keeps its
// access, and one we may not write is refused; a new one gets the system's
// default (files::Access::AsBefore). The error is the operating system's text.
Status write_file(const std::filesystem::path& file, std::string_view bytes);

// The same for a file holding a secret, except that only the user may read
// the new file (files::Access::Private: 0600 whatever the umask) and a link in
// its place is replaced, not written through.
Status write_private_file(const std::filesystem::path& file, std::string_view bytes);

// Takes the group's and others' permissions off a folder (the one that holds a
// secret); the owner's stay as they are. Windows has no such bits: the user's
// own folders are the user's alone already. The error is the operating
// system's text.
Status restrict_dir_to_owner(const std::filesystem::path& dir);

// Writes a file that must not exist yet, atomically with the existence test;
// fails with exists_text when it does. A failed write removes the file again.
Status write_new_file(const std::filesystem::path& file, std::string_view bytes, std::string_view exists_text);

}  // namespace orv::files
