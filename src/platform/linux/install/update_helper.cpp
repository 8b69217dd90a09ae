/*
 * Copies an update package from a place the user can write to into a folder only the owner can
 * enter, checks the copy and installs it with apt-get. install_signed_package runs the steps in a
 * fixed order: parse the key and installed version, make the copy, verify its signature, read its
 * name and version, and only then install. The checks and apt-get all work on the copy, so changes
 * to the source after it was read have no effect. The first step that fails returns its error and
 * the later ones do not run.
 */
#include "platform/linux/install/update_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/os_error.h"
#include "platform/posix/fd.h"
#include "platform/posix/private_folder_posix.h"
#include "platform/posix/tool_run_posix.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace orv::posix {
namespace {

// A package of ours is a few tens of megabytes; this bounds memory, not use.
constexpr off_t kMaxPackageSize = off_t{1} << 30;

// Shared by dpkg-deb and apt-get in place of the caller's settings. dpkg looks in PATH for
// programs such as ldconfig, hence the sbin folders, and the noninteractive frontend keeps debconf
// from waiting for answers.
const std::vector<std::string> kToolEnvironment = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "DEBIAN_FRONTEND=noninteractive",
    "LANG=C.UTF-8",
};

// Type and size are checked on the open descriptor, not on the path, so renaming another file into
// place between check and read changes nothing. It reads both the source and the private copy.
Result<std::string> read_regular_file(const std::filesystem::path& file) {
  // No link is followed and a fifo cannot hold us up.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!fd) return Error{"Couldn't open the update package " + file.string() + ": " + os_error_text()};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error{"Couldn't read " + file.string() + ": " + os_error_text()};
  if (!S_ISREG(st.st_mode)) return Error{"The update package " + file.string() + " is not a regular file."};
  // An early refusal by reported size; exactly 1 << 30 bytes still passes. The file may grow while
  // it is read, so the loop below counts the bytes again and overshoots the limit by at most one
  // buffer.
  if (st.st_size > kMaxPackageSize) return Error{"The update package " + file.string() + " is too large."};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it delivered data; trying again loses nothing.
      if (errno == EINTR) continue;
      return Error{"Couldn't read " + file.string() + ": " + os_error_text()};
    }
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > static_cast<size_t>(kMaxPackageSize)) {
      return Error{"The update package " + file.string() + " is too large."};
    }
  }
  return bytes;
}

// The folder the private copies are made in: ours alone, never a link.
Status ensure_work_root(const std::filesystem::path& root) {
  // A folder left by an earlier run is fine, because the checks below apply equally to a new and
  // an existing one.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{"Couldn't make " + root.string() + ": " + os_error_text()};
  }
  struct stat st {};
  // lstat describes a link itself, not its target, so a link to a folder fails the next test.
  if (::lstat(root.c_str(), &st) != 0) return Error{"Couldn't read " + root.string() + ": " + os_error_text()};
  if (!S_ISDIR(st.st_mode)) return Error{root.string() + " is not a folder."};
  // Another owner could replace what lies in the folder whatever its mode, so tightening the
  // permissions would not be enough.
  if (st.st_uid != ::geteuid()) return Error{root.string() + " belongs to another user."};
  // The mask picks out the group and other bits: 0755 & 077 is 055, so the mode is cut to 0700,
  // while 0700 gives 0 and is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) {
    return Error{"Couldn't restrict " + root.string() + ": " + os_error_text()};
  }
  return ok_status();
}

Status write_copy(const std::filesystem::path& file, std::string_view bytes) {
  // O_EXCL makes an existing name, even a dangling link, an error, so the bytes go only into a
  // file created here.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Error{"Couldn't copy the update package to " + file.string() + ": " + os_error_text()};
  if (const auto ec = write_all(fd.get(), bytes)) {
    return Error{"Couldn't copy the update package to " + file.string() + ": " + ec.message()};
  }
  // Write errors that the system reports late surface here, before the copy is used.
  if (::fsync(fd.get()) != 0) {
    return Error{"Couldn't copy the update package to " + file.string() + ": " + os_error_text()};
  }
  return ok_status();
}

struct PackageFields {
  std::string name;
  std::string version;
};

// Asked for several fields, dpkg-deb prints one "Name: value" line for each. A field the package
// lacks stays empty in the result and is left to the caller's checks.
Result<PackageFields> package_fields(const HelperSettings& settings, const std::filesystem::path& deb) {
  auto run = run_tool({settings.dpkg_deb.string(), "-f", deb.string(), "Package", "Version"}, kToolEnvironment);
  if (!run) return std::move(run).take_error();
  if (run->exit_code != 0) return Error{"The update is not a readable package: " + last_lines(run->output, 3)};
  PackageFields fields;
  size_t at = 0;
  while (at < run->output.size()) {
    size_t nl = run->output.find('\n', at);
    if (nl == std::string::npos) nl = run->output.size();
    const std::string_view line(run->output.data() + at, nl - at);
    // Both prefixes are nine characters long, space included, so "Version: 1.4.0" yields "1.4.0".
    if (line.starts_with("Package: ")) fields.name = line.substr(9);
    if (line.starts_with("Version: ")) fields.version = line.substr(9);
    at = nl + 1;
  }
  return fields;
}

}  // namespace

Status install_signed_package(const HelperSettings& settings, const std::filesystem::path& source,
                              std::string_view signature) {
  // The key and the installed version are parsed first, so a bad setting ends the call before
  // anything is written to disk.
  auto key = minisign::parse_public_key(settings.public_key);
  if (!key) return Error{"The built-in update key is not usable: " + key.error()};
  auto installed = Semver::parse(settings.installed_version);
  if (!installed) return Error{"The installed version \"" + settings.installed_version + "\" is not readable."};

  if (auto made = ensure_work_root(settings.work_root); !made) return made;
  // Declared in the function's outer scope so that the folder lasts through the apt-get run and is
  // given up on every return after it.
  const PrivateFolder folder(settings.work_root, "update-");
  if (!folder.made()) return Error{"Couldn't make a folder in " + settings.work_root.string() + ": " + folder.error()};
  const std::filesystem::path copy = folder.path() / (settings.package_name + "-update.deb");

  {
    // These bytes live only in this inner block; they are freed before the copy is read back, so a
    // large package is not held in memory twice.
    auto bytes = read_regular_file(source);
    if (!bytes) return std::move(bytes).take_error();
    if (auto written = write_copy(copy, *bytes); !written) return written;
  }
  if (settings.after_copy) settings.after_copy(copy);

  // From here on only the copy counts: what it holds is what apt-get gets.
  auto bytes = read_regular_file(copy);
  if (!bytes) return std::move(bytes).take_error();
  // The signature comes before package_fields, so dpkg-deb only parses content that the key
  // vouches for.
  if (auto verified = minisign::verify(*key, signature, *bytes); !verified) {
    return Error{"The update package's signature does not hold: " + verified.error()};
  }
  auto fields = package_fields(settings, copy);
  if (!fields) return std::move(fields).take_error();
  // A valid signature shows who signed the package, not which package it is; another one signed
  // with the same key stops here.
  if (fields->name != settings.package_name) {
    return Error{"The update package is \"" + fields->name + "\", not " + settings.package_name + "."};
  }
  auto offered = Semver::parse(fields->version);
  if (!offered) return Error{"The update package's version \"" + fields->version + "\" is not readable."};
  // Equal versions are refused too: with 1.4.0 installed, 1.3.9 and 1.4.0 fail and 1.4.1 passes.
  // An old package with a valid signature therefore can't roll the program back.
  if (compare(*offered, *installed) <= 0) {
    return Error{"The update package's version " + fields->version + " is not newer than the installed " +
                 settings.installed_version + "."};
  }

  // The slashes in the path make apt-get take the argument as a local file instead of a package
  // name, and -y answers its confirmation prompt.
  auto run = run_tool({settings.apt_get.string(), "install", "-y", "-q", copy.string()}, kToolEnvironment);
  if (!run) return std::move(run).take_error();
  if (run->exit_code != 0) return Error{"apt-get could not install the update: " + last_lines(run->output, 5)};
  return ok_status();
}

}  // namespace orv::posix
