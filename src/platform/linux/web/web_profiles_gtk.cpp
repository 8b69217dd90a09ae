/*
 * Holds two web contexts, a persistent one built by the constructor and an ephemeral one built on
 * first use, with setups queued until then.
 */
#include "platform/linux/web/web_profiles_gtk.h"

#include <utility>

namespace orv::gtk {

WebProfiles::WebProfiles(const std::string& data_dir) {
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (data_dir + "/data").c_str(), "base-cache-directory",
                                      (data_dir + "/cache").c_str(), nullptr);
  local_.reset(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);
}

WebKitWebContext* WebProfiles::browsing() const {
  if (!browsing_) {
    // Isolates cookies and storage from the local pages and from earlier runs.
    browsing_.reset(webkit_web_context_new_ephemeral());
    // `browsing_` is already filled here, so a setup that calls browsing() gets this profile
    // instead of making a second one.
    for (const Setup& setup : browsing_setups_) setup(browsing_.get());
  }
  return browsing_.get();
}

void WebProfiles::when_browsing_made(Setup setup) const {
  if (browsing_) {
    setup(browsing_.get());
    return;
  }
  browsing_setups_.push_back(std::move(setup));
}

}  // namespace orv::gtk
