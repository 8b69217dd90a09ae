// Files and folders on Windows (core/files.h): wide-character calls, UTF-8
// names at the seam.
#include "platform/windows/wide.h"
// after windows.h
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/os.h"
#include "core/os_error.h"

namespace orv::files {
namespace {

using win::Handle;

std::error_code win_error(DWORD e = ::GetLastError()) { return {static_cast<int>(e), os_category()}; }

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(L".");
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes all of bytes to file: nothing or the error.
std::error_code write_whole(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return win_error();
    bytes.remove_prefix(written);
  }
  return {};
}

// Creates a new file beside target, named after it with a leading dot and a
// random part, with the given attributes.
Handle create_temp_beside(const std::filesystem::path& target, DWORD attributes, std::filesystem::path& temp,
                          std::error_code& error) {
  // Keeps the name within the system's limit of 255 UTF-16 units.
  const std::wstring base = target.filename().native().substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t random = 0;
    if (os::random_bytes(std::as_writable_bytes(std::span(&random, 1)))) {
      random = static_cast<uint32_t>(::GetCurrentProcessId()) + static_cast<uint32_t>(attempt);
    }
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L".%08x.tmp", static_cast<unsigned>(random));
    temp = folder_of(target) / (L"." + base + suffix);
    Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
    if (file) return file;
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
      error = win_error(e);
      return {};
    }
  }
  error = win_error(ERROR_FILE_EXISTS);
  return {};
}

// AsBefore: the attributes the replaced file passes on, or a refusal. Others
// pass on nothing: access comes from the folder.
DWORD attributes_for(const std::filesystem::path& target, Access access, std::error_code& refused) {
  if (access != Access::AsBefore) return FILE_ATTRIBUTE_NORMAL;
  const DWORD old = ::GetFileAttributesW(target.c_str());
  if (old == INVALID_FILE_ATTRIBUTES) return FILE_ATTRIBUTE_NORMAL;
  // Found before anything is written; the move would say the same later.
  if (old & FILE_ATTRIBUTE_DIRECTORY) {
    refused = std::make_error_code(std::errc::is_a_directory);
    return 0;
  }
  // The move needs only the folder's permission: a file the user may not
  // write (read-only, or denied by its access list) is refused as writing
  // into it would be. A file another program holds open is left to the move.
  Handle probe(::CreateFileW(target.c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!probe && ::GetLastError() == ERROR_ACCESS_DENIED) {
    refused = win_error(ERROR_ACCESS_DENIED);
    return 0;
  }
  const DWORD kept = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

std::chrono::system_clock::time_point time_of(const FILETIME& time) {
  // 100-nanosecond ticks since 1601-01-01.
  constexpr int64_t kTicksTo1970 = 116444736000000000LL;
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  const auto since = std::chrono::duration<int64_t, std::ratio<1, 10000000>>(ticks - kTicksTo1970);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

bool is_link_tag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

Handle open_for_info(const std::filesystem::path& file, Links links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
  if (links == Links::Own) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return Handle(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

std::optional<FileInfo> info_of(HANDLE file, Links links, std::error_code& error) {
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(file, &about)) {
    error = win_error();
    return std::nullopt;
  }
  FileInfo info;
  info.size = (static_cast<uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
  info.modified = time_of(about.ftLastWriteTime);
  info.id = {
      .volume = about.dwVolumeSerialNumber, .index_high = about.nFileIndexHigh, .index_low = about.nFileIndexLow};
  // ReFS numbers files with 128 bits, of which the short form holds half.
  FILE_ID_INFO long_id{};
  if (::GetFileInformationByHandleEx(file, FileIdInfo, &long_id, sizeof long_id)) {
    uint64_t halves[2];
    static_assert(sizeof halves == sizeof long_id.FileId);
    std::memcpy(halves, &long_id.FileId, sizeof halves);
    info.id = {.volume = long_id.VolumeSerialNumber, .index_high = halves[1], .index_low = halves[0]};
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (links == Links::Own && (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) && is_link_tag(tag.ReparseTag)) {
    info.kind = EntryKind::Link;
  } else if (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = EntryKind::Folder;
  } else if (::GetFileType(file) == FILE_TYPE_DISK) {
    info.kind = EntryKind::File;
  } else {
    info.kind = EntryKind::Other;
  }
  error.clear();
  return info;
}

// The reparse data of a symbolic link or junction, as the system lays it out
// (REPARSE_DATA_BUFFER, which only the driver kit declares).
struct ReparseHeader {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};
constexpr DWORD kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win::to_wide(text)); }

std::string utf8_of(const std::filesystem::path& path) { return win::to_utf8(path.native()); }

Result<std::string> read_file(const std::filesystem::path& file) {
  const Handle in(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return Error{os_error_text()};
  std::string bytes;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(in.get(), &size) && size.QuadPart > 0 &&
      static_cast<uint64_t>(size.QuadPart) < std::numeric_limits<size_t>::max()) {
    bytes.reserve(static_cast<size_t>(size.QuadPart));
  }
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return Error{os_error_text()};
    }
    if (got == 0) break;
    bytes.append(buffer.data(), got);
  }
  return bytes;
}

std::optional<ReplaceError> replace(const std::filesystem::path& target, std::string_view bytes, Access access) {
  std::error_code error;
  const DWORD attributes = attributes_for(target, access, error);
  if (error) return ReplaceError{Step::Create, error, {}};
  std::filesystem::path temp;
  Handle file = create_temp_beside(target, attributes, temp, error);
  if (!file) return ReplaceError{Step::Create, error, {}};
  const auto discard = [&](Step step, std::error_code e) {
    file = Handle();
    ::DeleteFileW(temp.c_str());
    return ReplaceError{step, e, temp};
  };
  if (const std::error_code e = write_whole(file.get(), bytes)) return discard(Step::Write, e);
  if (!::FlushFileBuffers(file.get())) return discard(Step::Write, win_error());
  if (!::CloseHandle(file.release())) return discard(Step::Write, win_error());
  // Write-through: the move is on the disk when the call returns, so there
  // is no folder to sync afterwards.
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return discard(Step::Rename, win_error());
  }
  return std::nullopt;
}

std::error_code create_new(const std::filesystem::path& file, std::string_view bytes) {
  Handle out(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return win_error();
  std::error_code e = write_whole(out.get(), bytes);
  if (!::CloseHandle(out.release()) && !e) e = win_error();
  if (e) ::DeleteFileW(file.c_str());
  return e;
}

std::error_code make_private_folder(const std::filesystem::path& dir) {
  if (!::CreateDirectoryW(dir.c_str(), nullptr)) return win_error();
  return {};
}

std::optional<PrivateFolderError> make_folder_private(const std::filesystem::path& dir) {
  using Reason = PrivateFolderError::Reason;
  std::error_code error;
  const Handle folder = open_for_info(dir, Links::Own);
  if (!folder) return PrivateFolderError{Reason::System, win_error()};
  const auto about = info_of(folder.get(), Links::Own, error);
  if (!about) return PrivateFolderError{Reason::System, error};
  if (about->kind == EntryKind::Link) return PrivateFolderError{Reason::Link};
  if (about->kind != EntryKind::Folder) return PrivateFolderError{Reason::NotFolder};
  return std::nullopt;
}

std::optional<std::filesystem::path> read_link(const std::filesystem::path& file, std::error_code& error) {
  error.clear();
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) error = win_error(e);
    return std::nullopt;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  const Handle link(::CreateFileW(file.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link) {
    error = win_error();
    return std::nullopt;
  }
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                         &got, nullptr)) {
    error = win_error();
    return std::nullopt;
  }
  ReparseHeader header{};
  if (got < sizeof header) return std::nullopt;
  std::memcpy(&header, data.data(), sizeof header);
  // Other reparse points (cloud placeholders, deduplicated files) are files.
  if (!is_link_tag(header.tag)) return std::nullopt;
  size_t names_at = sizeof header;
  DWORD flags = 0;
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    if (got < names_at + sizeof flags) return std::nullopt;
    std::memcpy(&flags, data.data() + names_at, sizeof flags);
    names_at += sizeof flags;
  }
  const size_t start = names_at + header.substitute_offset;
  if (start + header.substitute_length > got) {
    error = win_error(ERROR_INVALID_REPARSE_DATA);
    return std::nullopt;
  }
  std::wstring name(header.substitute_length / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), data.data() + start, name.size() * sizeof(wchar_t));
  if (!(flags & kSymlinkRelative)) {
    // The object manager's form of an absolute path: \??\C:\x or \??\UNC\server\share.
    if (name.rfind(L"\\??\\UNC\\", 0) == 0) {
      name = L"\\\\" + name.substr(8);
    } else if (name.rfind(L"\\??\\", 0) == 0) {
      name = name.substr(4);
    }
  }
  return std::filesystem::path(std::move(name));
}

std::optional<FileInfo> info(const std::filesystem::path& file, Links links, std::error_code& error) {
  const Handle handle = open_for_info(file, links);
  if (!handle) {
    error = win_error();
    return std::nullopt;
  }
  return info_of(handle.get(), links, error);
}

struct Folder::State {
  std::filesystem::path path;
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // found holds an entry not handed out yet
  FileId id;

  ~State() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  }
};

Folder::Folder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::filesystem::path& dir, std::error_code& error) {
  const std::optional<FileInfo> self = files::info(dir, Links::Follow, error);
  if (!self) return std::nullopt;
  if (self->kind != EntryKind::Folder) {
    error = win_error(ERROR_DIRECTORY);
    return std::nullopt;
  }
  auto state = std::make_unique<State>();
  state->path = dir;
  state->id = self->id;
  state->find = ::FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &state->found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (state->find != INVALID_HANDLE_VALUE) {
    state->pending = true;
  } else if (const DWORD e = ::GetLastError(); e != ERROR_FILE_NOT_FOUND) {
    error = win_error(e);
    return std::nullopt;
  }
  error.clear();
  return Folder(std::move(state));
}

std::optional<Folder> Folder::open_folder(std::string_view name, std::error_code& error) const {
  return open(state_->path / path_from_utf8(name), error);
}

std::optional<Folder::Entry> Folder::next() {
  State& s = *state_;
  while (s.find != INVALID_HANDLE_VALUE) {
    if (!s.pending && !::FindNextFileW(s.find, &s.found)) {
      ::FindClose(s.find);
      s.find = INVALID_HANDLE_VALUE;
      break;
    }
    s.pending = false;
    const std::wstring_view name(s.found.cFileName);
    if (name == L"." || name == L"..") continue;
    const DWORD attributes = s.found.dwFileAttributes;
    EntryKind kind = EntryKind::File;
    // For a reparse point the find data's first reserved field holds its tag.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(s.found.dwReserved0)) {
      kind = EntryKind::Link;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      kind = EntryKind::Folder;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
      kind = EntryKind::Other;
    }
    return Entry{win::to_utf8(name), kind};
  }
  return std::nullopt;
}

std::optional<FileInfo> Folder::info(std::string_view name, Links links, std::error_code& error) const {
  return files::info(state_->path / path_from_utf8(name), links, error);
}

const FileId& Folder::id() const { return state_->id; }

}  // namespace orv::files
