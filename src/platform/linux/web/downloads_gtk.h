// Downloads of the operator app (window `main`) into the user's download
// folder. A download is written under a hidden name of its own and given its
// real name only once complete, a free one (never over a file already there:
// "invoices (1).csv"), so a failed or cancelled download leaves nothing under
// a real name. The user is told by a desktop notification where the file went,
// with an action that opens it, or that the download failed. Downloads of
// every other view of the profile (the local pages) are refused.
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/executor.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/gtk/lifetime.h"
#include "platform/linux/web/web_profiles_gtk.h"

namespace orv::gtk {

// The folder downloads go to: the user's XDG download folder, else ~/Downloads.
std::filesystem::path download_folder();

class Downloads {
 public:
  Downloads(const WebProfiles& profiles, UiExecutor& ui);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

 private:
  struct Download;

  static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);
  void complete(Download& d);
  void fail(Download& d, const std::string& why);

  UiExecutor& ui_;
  SignalConnections profile_signals_;
  std::map<WebKitDownload*, std::unique_ptr<Download>> downloads_;
  Lifetime lifetime_;
};

}  // namespace orv::gtk
