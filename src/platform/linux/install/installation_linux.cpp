/*
 * Finds out whether dpkg owns the running executable and, for a packaged copy, hands a downloaded
 * update to the helper that the package installed. The ownership question is settled once per
 * object and the answer kept for later calls. An installation first makes sure the helper and,
 * unless already root, pkexec can be run, then writes the bytes to a private folder, runs the
 * helper on that file and turns its exit status into a Status. The folder belongs to the call, so
 * the helper has to finish before install_package returns.
 */
#include "platform/linux/install/installation_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/os_error.h"
#include "platform/posix/private_folder_posix.h"
#include "platform/posix/tool_run_posix.h"

namespace orv::posix {
namespace {

// pkexec's own exit statuses: the user dismissed the request (126) or was not
// authorised or could not authenticate (127).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

std::filesystem::path temp_root(const InstallationSetup& setup) {
  if (!setup.temp_root.empty()) return setup.temp_root;
  // Only an absolute value counts; unset, empty or relative ones fall through to /tmp, since a
  // relative folder would depend on the working directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') return runtime;
  return "/tmp";
}

// Keeps what the program's own environment says about the display and the
// session, which pkexec needs to find the user's authentication agent.
std::vector<std::string> pkexec_environment() {
  // PATH and LANG are fixed here instead of being copied from the program's environment.
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                           "HOME", "USER", "LOGNAME"}) {
    // A variable that is unset or empty is left out, so the child never sees an entry such as
    // "DISPLAY=" with nothing after it.
    if (const char* value = std::getenv(name); value && *value) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

bool owned_by_package(std::string_view dpkg_query_output, const std::filesystem::path& executable,
                      std::string_view package) {
  // Lines "pkg1, pkg2:amd64: /path"; diversion lines name no owner this way.
  size_t at = 0;
  while (at < dpkg_query_output.size()) {
    size_t nl = dpkg_query_output.find('\n', at);
    // A last line without a newline still counts: it ends at the end of the output, and at then
    // lands one past it, which stops the loop.
    if (nl == std::string_view::npos) nl = dpkg_query_output.size();
    const std::string_view line = dpkg_query_output.substr(at, nl - at);
    at = nl + 1;
    // The separator is colon plus space, because a bare colon may belong to an architecture.
    // "orvaneos:amd64: /usr/bin/orvaneos" splits into the owners "orvaneos:amd64" and the path
    // "/usr/bin/orvaneos", which must equal the executable in full.
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos || line.substr(colon + 2) != executable.string()) continue;
    std::string_view owners = line.substr(0, colon);
    while (!owners.empty()) {
      size_t comma = owners.find(", ");
      std::string_view owner = owners.substr(0, comma);
      owner = owner.substr(0, owner.find(':'));  // an architecture qualifier
      if (owner == package) return true;
      // With "a, b:amd64" the first pass tests "a" and leaves "b:amd64"; the second finds no
      // comma, tests "b" and leaves an empty view, which ends the loop.
      owners = comma == std::string_view::npos ? std::string_view() : owners.substr(comma + 2);
    }
  }
  return false;
}

std::filesystem::path update_helper_for(const std::filesystem::path& executable) {
  // Works on the text of the path alone and follows no links, so executable must already be
  // resolved: /usr/bin/orvaneos loses its file name and then "bin", leaving /usr as the prefix.
  return executable.parent_path().parent_path() / "libexec" / kPackageName / "orvaneos-install-update";
}

bool DebianInstallation::packaged() const {
  // Threads that ask at the same time wait for a single lookup. The early returns also count as
  // having looked, so packaged_ then stays false for the life of the object.
  std::call_once(looked_up_, [this] {
    if (setup_.executable.empty() || !setup_.executable.is_absolute()) return;
    if (::access(setup_.dpkg_query.c_str(), X_OK) != 0) {
      log::info("update", "install type: standalone (no dpkg here)");
      return;
    }
    auto run = run_tool({setup_.dpkg_query.string(), "-S", setup_.executable.string()},
                        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"});
    // dpkg-query -S takes a search pattern and can list other paths, so its success alone proves
    // nothing and the output is matched against the exact path. A failed run, or one without an
    // exit status, counts as standalone.
    packaged_ = run && run->exit_code == 0 && owned_by_package(run->output, setup_.executable, setup_.package);
    log::info("update", "install type: ",
              packaged_ ? "Debian package (updates install the package)" : "standalone (updates replace the file)");
  });
  return packaged_;
}

Status DebianInstallation::install_package(std::string_view bytes, std::string_view signature) {
  const std::filesystem::path helper = update_helper_for(setup_.executable);
  if (::access(helper.c_str(), X_OK) != 0) {
    return Error{"The update helper " + helper.string() + " is missing (" + os_error_text() + "); reinstalling the " +
                 setup_.package + " package brings it back."};
  }
  // The setting, when present, overrides the effective user id; it decides both whether pkexec is
  // needed and how exit statuses are read below.
  const bool as_root = setup_.already_root.value_or(::geteuid() == 0);
  if (!as_root && ::access(setup_.pkexec.c_str(), X_OK) != 0) {
    return Error{
        "Installing the update needs administrator rights, which the program asks for through "
        "polkit's pkexec, and pkexec is not installed (Debian package \"pkexec\")."};
  }

  // A folder of the user's alone; the helper copies the package out of it
  // before it trusts anything.
  const PrivateFolder folder(temp_root(setup_), "orvaneos-update-");
  if (!folder.made()) {
    return Error{"Couldn't make a folder for the update in " + temp_root(setup_).string() + ": " + folder.error()};
  }
  const std::filesystem::path package = folder.path() / (std::string(kPackageName) + "-update.deb");
  if (const std::error_code e = files::create_new(package, bytes)) {
    return Error{"Couldn't write the update to " + package.string() + ": " + e.message()};
  }

  std::vector<std::string> argv;
  if (!as_root) argv.push_back(setup_.pkexec.string());
  // The helper expects exactly two arguments, the package path and then the signature text;
  // pkexec, when used, goes in front of the helper's own path.
  argv.insert(argv.end(), {helper.string(), package.string(), std::string(signature)});
  log::info("update", as_root ? "installing the package as root" : "asking for administrator rights (pkexec)");
  auto run = run_tool(argv, pkexec_environment());
  // This is a failure to run the command at all; a helper that ran and refused the package shows
  // up as an exit status instead.
  if (!run) return std::move(run).take_error();
  if (run->exit_code == 0) return ok_status();

  const std::string said = last_lines(run->output, 5);
  // 126 and 127 mean a refusal only when pkexec was in the command. From a helper started directly
  // as root they are reported like other failures.
  if (!as_root && (run->exit_code == kPkexecDismissed || run->exit_code == kPkexecNotAuthorized)) {
    log::warn("update", "administrator rights refused: ", said);
    std::string one_line = said;  // pkexec's "Not authorized" comes with a second line
    for (char& c : one_line) c = c == '\n' ? ' ' : c;
    return Error{"Administrator rights to install the update were not given, so nothing was changed." +
                 (one_line.empty() ? std::string() : " (" + one_line + ")")};
  }
  // Without an exit status there is nothing to dereference, so this case has to come before the
  // message that prints the number.
  if (!run->exit_code) return Error{"The update helper was stopped before it finished."};
  return Error{"The update was not installed: " +
               (said.empty() ? "the helper ended with status " + std::to_string(*run->exit_code) : said)};
}

}  // namespace orv::posix
