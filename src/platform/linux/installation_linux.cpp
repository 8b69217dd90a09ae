/*
 * Looks the running executable up in dpkg's file list for the package and installs updates through
 * the package's helper. The lookup happens in the constructor, which stores and logs the install
 * type. install_package makes sure the helper and, unless already root, pkexec can be run, writes
 * the bytes to a fresh temporary folder and runs the helper on them. A guard object removes that
 * folder when the call ends, whatever the outcome.
 */
#include "platform/linux/installation_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/os_error.h"
#include "platform/linux/tool_run_posix.h"

namespace orv::posix {
namespace {

// pkexec's own exit statuses: the user dismissed the request (126) or was not
// authorised or could not authenticate (127).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

std::filesystem::path temp_root(const InstallationSetup& setup) {
  if (!setup.temp_root.empty()) return setup.temp_root;
  // The first character decides: an empty or relative value is passed over and /tmp is used.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') return runtime;
  return "/tmp";
}

// Keeps what the program's own environment says about the display and the
// session, which pkexec needs to find the user's authentication agent.
std::vector<std::string> pkexec_environment() {
  // The search path and the locale are constants; only the names listed below are taken over from
  // the program's environment.
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                           "HOME", "USER", "LOGNAME"}) {
    // Testing the first character as well as the pointer drops variables that are set but empty.
    if (const char* value = std::getenv(name); value && *value) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Owns a folder that already exists and deletes it with its contents at the end of the scope. It
// can't be copied, since the first copy to go would delete the folder under the other.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem_error, which must not
    // leave a destructor; if removal fails, the folder simply stays.
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

bool installed_by_package(const std::filesystem::path& executable, const std::filesystem::path& dpkg_info,
                          std::string_view package) {
  // The list holds absolute paths, so an empty or relative executable could not be matched
  // reliably.
  if (executable.empty() || !executable.is_absolute()) return false;
  // dpkg keeps one path per line in <package>.list. If the file can't be opened, the first getline
  // fails and the answer is false, meaning standalone.
  std::ifstream list(dpkg_info / (std::string(package) + ".list"));
  std::string line;
  while (std::getline(list, line)) {
    // The whole line has to match, so /usr/bin/orvaneos is not found through an entry such as
    // /usr/bin/orvaneos-tool.
    if (line == executable.string()) return true;
  }
  return false;
}

std::filesystem::path update_helper_for(const std::filesystem::path& executable) {
  // Going up twice removes the file name and its folder: /usr/bin/orvaneos gives /usr, and the
  // helper is looked for in /usr/libexec/orvaneos. Links are not followed.
  return executable.parent_path().parent_path() / "libexec" / kPackageName / "orvaneos-install-update";
}

DebianInstallation::DebianInstallation(InstallationSetup setup) : setup_(std::move(setup)) {
  // Reads setup_ rather than the parameter, which has been moved from by now.
  packaged_ = installed_by_package(setup_.executable, setup_.dpkg_info, kPackageName);
  log::info("update", "install type: ",
            packaged_ ? "Debian package (updates install the package)" : "standalone (updates replace the file)");
}

Status DebianInstallation::install_package(std::string_view bytes, std::string_view signature) {
  const std::filesystem::path helper = update_helper_for(setup_.executable);
  if (::access(helper.c_str(), X_OK) != 0) {
    return Error{"The update helper " + helper.string() + " is missing (" + os_error_text() + "); reinstalling the " +
                 std::string(kPackageName) + " package brings it back."};
  }
  // A value in the setup replaces the question to the system, and the result also decides below
  // whether pkexec's statuses apply.
  const bool as_root = setup_.already_root.value_or(::geteuid() == 0);
  if (!as_root && ::access(setup_.pkexec.c_str(), X_OK) != 0) {
    return Error{
        "Installing the update needs administrator rights, which the program asks for through "
        "polkit's pkexec, and pkexec is not installed (Debian package \"pkexec\")."};
  }

  // A folder of the user's alone; the helper copies the package out of it
  // before it trusts anything.
  std::string folder_template = (temp_root(setup_) / "orvaneos-update-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer and creates the folder with
  // mode 0700, so folder_template holds the real name afterwards.
  if (::mkdtemp(folder_template.data()) == nullptr) {
    return Error{"Couldn't make a folder for the update in " + temp_root(setup_).string() + ": " + os_error_text()};
  }
  // Created only after mkdtemp succeeded, so the removal never runs on an unfilled template. It
  // has to outlive the run_tool call, because the helper reads the package from this folder.
  const TempFolder folder(folder_template);
  const std::filesystem::path package = folder.path() / (std::string(kPackageName) + "-update.deb");
  // Zero means success; the returned code is passed on to os_error_text, so the message doesn't
  // depend on errno staying unchanged.
  if (const int e = files::create_new(package, bytes)) {
    return Error{"Couldn't write the update to " + package.string() + ": " + os_error_text(e)};
  }

  std::vector<std::string> argv;
  if (!as_root) argv.push_back(setup_.pkexec.string());
  // Run as root, the command is helper, package, signature; otherwise pkexec's path stands before
  // these three.
  argv.insert(argv.end(), {helper.string(), package.string(), std::string(signature)});
  log::info("update", as_root ? "installing the package as root" : "asking for administrator rights (pkexec)");
  auto run = run_tool(argv, pkexec_environment());
  if (!run) return std::move(run).take_error();
  if (run->exit_code == 0) return ok_status();

  const std::string said = last_lines(run->output, 5);
  // Only a command that went through pkexec can have been refused by it; without it, 126 and 127
  // are treated as the helper's own statuses.
  if (!as_root && (run->exit_code == kPkexecDismissed || run->exit_code == kPkexecNotAuthorized)) {
    log::warn("update", "administrator rights refused: ", said);
    return Error{"Administrator rights to install the update were not given, so nothing was changed." +
                 (said.empty() ? std::string() : " (" + said + ")")};
  }
  // exit_code may be empty, and the fallback text below dereferences it, so that case must return
  // first.
  if (!run->exit_code) return Error{"The update helper was stopped before it finished."};
  return Error{"The update was not installed: " +
               (said.empty() ? "the helper ended with status " + std::to_string(*run->exit_code) : said)};
}

}  // namespace orv::posix
