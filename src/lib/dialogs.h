// Native dialogs offered to local pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Worker threads only: shows the folder picker on the UI thread and waits
  // for the user. Nothing when cancelled.
  virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
};

}  // namespace orv
