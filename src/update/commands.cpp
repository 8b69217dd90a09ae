#include "update/commands.h"

#include "lib/services.h"
#include "update/updater.h"

namespace orv {

CommandResult check_update(const Args&, const Call&, Services& services) {
  return update::check_update_answer(services.config);
}

CommandResult install_update(const Args&, const Call&, Services& services) {
  if (services.paths.executable.empty()) return Error{"Couldn't find the running program's file."};
  return update::install_update_over(services.paths.executable, services.config, services.app);
}

}  // namespace orv
