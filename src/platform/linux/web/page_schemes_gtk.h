// The custom schemes pages load from: `ipc`, the invoke half of the bridge (a
// page's POST, answered by the dispatcher), in both web profiles; and
// `orvaneos`, the local pages from the asset table, in the local profile only.
//
// Constructed and destroyed on the UI thread, before any view loads; the
// requests are answered on the UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include "app/assets.h"
#include "app/dispatch.h"
#include "platform/linux/gtk/lifetime.h"
#include "platform/linux/web/web_profiles_gtk.h"

namespace orv::gtk {

class PageSchemes {
 public:
  // Registers both schemes with the profiles, which keep them for as long as
  // they live; requests that come after this object is gone are refused.
  PageSchemes(const WebProfiles& profiles, Dispatcher& dispatcher, const AssetTable& assets);
  PageSchemes(const PageSchemes&) = delete;
  PageSchemes& operator=(const PageSchemes&) = delete;

 private:
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer handle);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer handle);
  // The registration's user data: this object while it lives.
  gpointer new_handle();
  // The bridge's scheme in `context`, answered through `handle` (owned by
  // the registration from now on).
  static void register_ipc(WebKitWebContext* context, gpointer handle);

  Dispatcher& dispatcher_;
  const AssetTable& assets_;
  Lifetime lifetime_;
};

}  // namespace orv::gtk
