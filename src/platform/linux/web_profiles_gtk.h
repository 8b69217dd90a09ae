// The web profiles (WebKit web contexts) the windows' views are made in: the
// local pages' persistent one, which the operator app shares, and the
// browsing view's private one. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "lib/window_table.h"
#include "platform/linux/gobject.h"

namespace orv::gtk {

class WebProfiles {
 public:
  // `data_dir`: the persistent web data of the local profile (its storage in
  // data_dir/data, its cache in data_dir/cache).
  explicit WebProfiles(const std::string& data_dir);

  WebKitWebContext* local() const { return local_.get(); }
  WebKitWebContext* browsing() const { return browsing_.get(); }
  // The profile a window of `kind` is made in.
  WebKitWebContext* for_kind(WindowKind kind) const { return kind == WindowKind::BrowsingView ? browsing() : local(); }

 private:
  GObjectPtr<WebKitWebContext> local_;
  GObjectPtr<WebKitWebContext> browsing_;
};

}  // namespace orv::gtk
