/*
 * Answers the two self-update commands by choosing between a packaged copy and a bare executable,
 * then handing the work to orv::update. Both ask packaged() first, so checking and installing
 * agree on the kind of copy.
 */
#include "update/commands.h"

#include "lib/services.h"
#include "update/updater.h"

namespace orv {
namespace {

Installation* packaged(const Services& services) {
  return services.installation != nullptr && services.installation->packaged() ? services.installation : nullptr;
}

}  // namespace

CommandResult check_update(const Args&, const Call&, Services& services) {
  // A packaged copy is offered what its package's entry of the manifest offers.
  if (Installation* installation = packaged(services)) {
    // Changed on a copy, so the services' own configuration keeps its platform.
    AppConfig config = services.config;
    config.update_platform = installation->package_platform();
    return update::check_update_answer(config);
  }
  return update::check_update_answer(services.config);
}

CommandResult install_update(const Args&, const Call&, Services& services) {
  if (Installation* installation = packaged(services)) {
    return update::install_update_packaged(*installation, services.config, services.app);
  }
  // Only this path needs the file; a packaged copy is installed without it.
  if (services.paths.executable.empty()) return Error{"Couldn't find the running program's file."};
  return update::install_update_over(services.paths.executable, services.config, services.app);
}

}  // namespace orv
