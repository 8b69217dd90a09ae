#include "platform/linux/web_profiles_gtk.h"

namespace orv::gtk {

WebProfiles::WebProfiles(const std::string& data_dir) {
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (data_dir + "/data").c_str(), "base-cache-directory",
                                      (data_dir + "/cache").c_str(), nullptr);
  local_.reset(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);
  // Isolates cookies and storage from the local pages and from earlier runs.
  browsing_.reset(webkit_web_context_new_ephemeral());
}

}  // namespace orv::gtk
