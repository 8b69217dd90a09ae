// Files and folders on POSIX systems (core/files.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <span>
#include <string>

#include "core/files.h"
#include "core/os.h"
#include "core/os_error.h"
#include "platform/posix/fd.h"

namespace orv::files {
namespace {

// Reads, creates and replaces files, makes private folders, reads links and lists folders with
// direct system calls. A replacement goes into a temporary file beside its target and takes the
// target's name only once its bytes are synced, so the old content stays in place if an earlier
// step fails. Metadata from a path or an open folder passes through one conversion. An open Folder
// keeps one directory stream, and listing, lookups and opening subfolders work relative to its
// descriptor.
std::error_code errno_code(int e = errno) { return {e, os_category()}; }

// A bare name such as notes.txt has an empty parent path, which open would reject, so it becomes
// the current folder.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Creates a new file beside target, named after it with a leading dot and a
// random part. Gives the descriptor, or -1 with errno set.
int create_temp_beside(const std::filesystem::path& target, mode_t mode, std::filesystem::path& temp) {
  // Keeps the name within the system's 255-byte limit.
  const std::string base = target.filename().string().substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t random = 0;
    if (os::random_bytes(std::as_writable_bytes(std::span(&random, 1)))) {
      // Without random bytes the process id plus the attempt number still gives each retry a
      // different name; O_EXCL settles any clash.
      random = static_cast<uint32_t>(::getpid() + attempt);
    }
    // The suffix takes 1 + 8 + 4 = 13 characters and a terminating zero; with the dot and at most
    // 200 bytes of base the name stays within 214 bytes.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", random);
    temp = folder_of(target) / ("." + base + suffix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Makes a rename in dir durable: nothing or the error.
std::error_code sync_dir(const std::filesystem::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno_code();
  // Some file systems cannot sync a folder; the rename stands all the same.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno_code();
  return {};
}

// The exact mode a replacement sets, or nothing for 0666 less the umask.
// AsBefore looks at the target first and refuses what it must.
std::optional<mode_t> mode_for(const std::filesystem::path& target, Access access, std::error_code& refused) {
  switch (access) {
    case Access::Default:
      return std::nullopt;
    case Access::Private:
      return 0600;
    case Access::Executable:
      return 0755;
    case Access::AsBefore:
      break;
  }
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::nullopt;
  // Found before anything is written; rename would say the same later.
  if (S_ISDIR(old.st_mode)) {
    refused = std::make_error_code(std::errc::is_a_directory);
  } else if (::access(target.c_str(), W_OK) != 0) {
    refused = errno_code();
  }
  // Drops the file type and keeps permission, set-id and sticky bits: 0100644 becomes 0644. A
  // refused target gets here too, so the caller must check refused before using the mode.
  return old.st_mode & 07777;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

FileInfo info_of(const struct stat& st) {
  using std::chrono::duration_cast;
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileInfo{
      .kind = kind_of(st.st_mode),
      .size = static_cast<uint64_t>(st.st_size),
      .modified =
          std::chrono::system_clock::time_point(duration_cast<std::chrono::system_clock::duration>(since_epoch)),
      .id = {.volume = static_cast<uint64_t>(st.st_dev),
             .index_high = 0,
             .index_low = static_cast<uint64_t>(st.st_ino)},
  };
}

// A relative name is resolved against dir_fd, or against the current folder for AT_FDCWD.
// Links::Own describes a link itself; otherwise its target is described, so a dangling link is an
// error.
std::optional<FileInfo> info_at(int dir_fd, const char* name, Links links, std::error_code& error) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, links == Links::Own ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    error = errno_code();
    return std::nullopt;
  }
  error.clear();
  return info_of(st);
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string utf8_of(const std::filesystem::path& path) { return path.native(); }

Result<std::string> read_file(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{os_error_text()};
  std::string bytes;
  struct stat st {};
  // The size only saves reallocations: a file may grow or shrink meanwhile, and a pipe has no such
  // size, so the loop below reads until read gives 0.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text()};
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::optional<ReplaceError> replace(const std::filesystem::path& target, std::string_view bytes, Access access) {
  std::error_code refused;
  const std::optional<mode_t> mode = mode_for(target, access, refused);
  if (refused) return ReplaceError{Step::Create, refused, {}};
  std::filesystem::path temp;
  // With an exact mode the file starts closed to other users, and fchmod sets the final mode
  // before any byte is written.
  UniqueFd fd(create_temp_beside(target, mode ? 0600 : 0666, temp));
  if (!fd) return ReplaceError{Step::Create, errno_code(), {}};
  const auto discard = [&](Step step, std::error_code e) {
    ::unlink(temp.c_str());
    return ReplaceError{step, e, temp};
  };
  // fchmod sets the mode exactly, whatever the umask.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return discard(Step::Write, errno_code());
  if (const std::error_code e = write_all(fd.get(), bytes)) return discard(Step::Write, errno_code(e.value()));
  // Data must reach the disk before the rename; otherwise a crash could leave the target's name on
  // a file with missing content.
  if (::fsync(fd.get()) != 0) return discard(Step::Write, errno_code());
  // Released first, so that the destructor does not close the number again, and closed by hand
  // because close can report a late write error.
  if (::close(fd.release()) != 0) return discard(Step::Write, errno_code());
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(Step::Rename, errno_code());
  // The target already holds the new content here; an error means only that the rename may not
  // survive a crash.
  if (const std::error_code e = sync_dir(folder_of(target))) return ReplaceError{Step::SyncFolder, e, temp};
  return std::nullopt;
}

std::error_code create_new(const std::filesystem::path& file, std::string_view bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return errno_code();
  std::error_code e = write_all(fd.get(), bytes);
  if (e) e = errno_code(e.value());
  if (::close(fd.release()) != 0 && !e) e = errno_code();
  // Only a file this call created can be removed here, since O_EXCL makes open fail on an existing
  // one.
  if (e) ::unlink(file.c_str());
  return e;
}

std::error_code make_private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) return errno_code();
  return {};
}

std::optional<PrivateFolderError> make_folder_private(const std::filesystem::path& dir) {
  using Reason = PrivateFolderError::Reason;
  // Owner and mode are checked and changed through this descriptor, so swapping the path
  // afterwards cannot redirect the change to another folder.
  const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    // Saved before lstat can change errno. The lstat only picks a clearer reason for a link or a
    // non-folder.
    const std::error_code error = errno_code();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return PrivateFolderError{Reason::Link};
      if (!S_ISDIR(st.st_mode)) return PrivateFolderError{Reason::NotFolder};
    }
    return PrivateFolderError{Reason::System, error};
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return PrivateFolderError{Reason::System, errno_code()};
  if (st.st_uid != ::geteuid()) return PrivateFolderError{Reason::OtherOwner};
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
    return PrivateFolderError{Reason::System, errno_code()};
  }
  return std::nullopt;
}

// Nothing with error clear means that the file is missing or is no link; nothing with error set
// means that the lookup failed.
std::optional<std::filesystem::path> read_link(const std::filesystem::path& file, std::error_code& error) {
  error.clear();
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) error = errno_code();
    return std::nullopt;
  }
  if (!S_ISLNK(st.st_mode)) return std::nullopt;
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlink(file.c_str(), text.data(), text.size());
  if (n < 0) {
    error = errno_code();
    return std::nullopt;
  }
  // readlink adds no terminating zero and gives the length, so the filler is cut: a 5-byte target
  // leaves 5 of the PATH_MAX bytes.
  text.resize(static_cast<size_t>(n));
  return std::filesystem::path(std::move(text));
}

std::optional<FileInfo> info(const std::filesystem::path& file, Links links, std::error_code& error) {
  return info_at(AT_FDCWD, file.c_str(), links, error);
}

struct Folder::State {
  DIR* dir = nullptr;  // owns the descriptor
  FileId id;

  ~State() {
    if (dir != nullptr) ::closedir(dir);
  }
};

namespace {

// Takes fd, an open folder: the folder, or nothing with error set.
std::optional<std::unique_ptr<Folder::State>> adopt(int fd, std::error_code& error) {
  if (fd < 0) {
    error = errno_code();
    return std::nullopt;
  }
  struct stat self {};
  if (::fstat(fd, &self) != 0) {
    error = errno_code();
    ::close(fd);
    return std::nullopt;
  }
  auto state = std::make_unique<Folder::State>();
  state->id = info_of(self).id;
  // On success the stream owns fd and closedir closes it; until then, each failure path must close
  // it by hand.
  state->dir = ::fdopendir(fd);
  if (state->dir == nullptr) {
    error = errno_code();
    ::close(fd);
    return std::nullopt;
  }
  error.clear();
  return state;
}

}  // namespace

Folder::Folder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::filesystem::path& dir, std::error_code& error) {
  auto state = adopt(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), error);
  if (!state) return std::nullopt;
  return Folder(std::move(*state));
}

std::optional<Folder> Folder::open_folder(std::string_view name, std::error_code& error) const {
  const std::string child(name);
  // Opened relative to this folder's descriptor, so renaming the parent path does not matter. A
  // link to a folder is followed.
  auto state = adopt(::openat(::dirfd(state_->dir), child.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), error);
  if (!state) return std::nullopt;
  return Folder(std::move(*state));
}

std::optional<Folder::Entry> Folder::next() {
  while (const dirent* entry = ::readdir(state_->dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::Other;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::File;
        break;
      case DT_DIR:
        kind = EntryKind::Folder;
        break;
      case DT_LNK:
        kind = EntryKind::Link;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not say: the entry itself is asked.
        struct stat st {};
        // Not following links keeps the answer in line with DT_LNK; if the call fails, the entry
        // is still listed, as Other.
        if (::fstatat(::dirfd(state_->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of(st.st_mode);
        break;
      }
      default:
        break;
    }
    // The name is copied because the next readdir may overwrite the entry it points into.
    return Entry{std::string(name), kind};
  }
  return std::nullopt;
}

std::optional<FileInfo> Folder::info(std::string_view name, Links links, std::error_code& error) const {
  const std::string child(name);
  return info_at(::dirfd(state_->dir), child.c_str(), links, error);
}

const FileId& Folder::id() const { return state_->id; }

}  // namespace orv::files
