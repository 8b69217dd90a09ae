#include "update/commands.h"

#include "lib/services.h"
#include "update/updater.h"

namespace orv {

CommandResult check_update(const Args&, const Call&, Services& services) {
  return update::check_update_answer(services.config);
}

CommandResult install_update(const Args&, const Call&, Services& services) {
  auto target = update::running_executable();
  if (!target) return std::move(target).take_error();
  return update::install_update_over(*target, services.config, services.app);
}

}  // namespace orv
