// The web profiles (WebKit web contexts) the windows' views are made in: the
// local pages' persistent one, which the operator app shares, and the
// browsing view's private one. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/window_table.h"
#include "platform/linux/gtk/gobject.h"

namespace orv::gtk {

class WebProfiles {
 public:
  using Setup = std::function<void(WebKitWebContext*)>;

  // `data_dir`: the persistent web data of the local profile (its storage in
  // data_dir/data, its cache in data_dir/cache).
  explicit WebProfiles(const std::string& data_dir);

  WebKitWebContext* local() const { return local_.get(); }
  // The browsing view's private profile, made the first time it is asked
  // for. Made at start-up beside the local one, it gave the program a second
  // network process as soon as `main` loaded; made once the local profile's
  // network process runs, its private session runs in that same process,
  // its cookies and storage still apart.
  WebKitWebContext* browsing() const;
  // Runs `setup` on the browsing profile when it is made, or at once if it
  // already exists. Setups run in the order given, before any view uses the
  // profile.
  void when_browsing_made(Setup setup) const;
  bool browsing_made() const { return static_cast<bool>(browsing_); }
  // The profile a window of `kind` is made in.
  WebKitWebContext* for_kind(WindowKind kind) const { return kind == WindowKind::BrowsingView ? browsing() : local(); }

 private:
  GObjectPtr<WebKitWebContext> local_;
  // Made lazily by the const accessors: the profiles are handed out as const.
  mutable GObjectPtr<WebKitWebContext> browsing_;
  mutable std::vector<Setup> browsing_setups_;
};

}  // namespace orv::gtk
