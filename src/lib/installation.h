// How the running program was installed, and installing an update through the
// system's package manager. A copy installed by a system package cannot put a
// new file over its own executable: it installs the signed package with
// administrator rights instead. The platform back end implements it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

class Installation {
 public:
  virtual ~Installation() = default;

  // Any thread. True when a system package installed the running program's
  // file; such a copy is updated through its package, never file by file.
  virtual bool packaged() const = 0;

  // Any thread. The update manifest's platform key of the package artefact.
  virtual std::string package_platform() const = 0;

  // Worker thread. Installs the package (bytes already verified against
  // signature, the base64 text of its minisign signature file) with
  // administrator rights; the privileged step verifies it again itself. On
  // failure nothing is installed and the error says why, for the page.
  virtual Status install_package(std::string_view bytes, std::string_view signature) = 0;

  // Any thread. True when a successful install_package leaves starting the
  // new version to what it started (an installer that waits for this process
  // to end, then starts the program): the caller then quits instead of
  // restarting, since a second copy of the old version would keep the
  // installer waiting.
  virtual bool installer_restarts_program() const { return false; }
};

}  // namespace orv
