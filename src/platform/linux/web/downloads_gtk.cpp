#include "platform/linux/web/downloads_gtk.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "app/download_names.h"
#include "core/log.h"
#include "lib/window_table.h"
#include "platform/linux/session/desktop_notify.h"
#include "platform/linux/session/desktop_open.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {
namespace {

namespace fs = std::filesystem;

// How many numbered names are tried before a download gives up.
constexpr int kMaxNumberedNames = 1000;

// Gives `from` the name `to` unless a file has that name already: EEXIST then,
// and nothing changes. Where the file system cannot rename that way, a hard
// link (which never replaces either) and the removal of the old name.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

void remove_quietly(const fs::path& file) {
  if (!file.empty()) ::unlink(file.c_str());
}

// Why a download the engine reports finished is not whole: a connection that
// ended early (closed or reset) before the length the server announced
// reaches the engine as the end of the data. Only an unencoded body's length
// can be compared with what arrived.
std::optional<std::string> cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return std::nullopt;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  const guint64 received = webkit_download_get_received_data_length(download);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
  if (announced == 0 || received >= announced) return std::nullopt;
  return "the connection ended after " + std::to_string(received) + " of " + std::to_string(announced) + " bytes";
}

std::string name_in(const std::string& uri) {
  GCharPtr base(g_path_get_basename(uri.c_str()));
  return base ? base.get() : uri;
}

}  // namespace

fs::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir == '/') return dir;
  return fs::path(g_get_home_dir()) / "Downloads";
}

struct Downloads::Download {
  GObjectPtr<WebKitDownload> download;
  SignalConnections signals;
  fs::path folder;
  std::string name;  // the safe name the file is to have
  fs::path part;     // the hidden file the engine writes
  std::optional<std::string> error;
};

Downloads::Downloads(const WebProfiles& profiles, UiExecutor& ui) : ui_(ui) {
  profile_signals_.connect(profiles.local(), "download-started", G_CALLBACK(on_started), this);
}

Downloads::~Downloads() = default;

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  WebKitWebView* view = webkit_download_get_web_view(download);
  const std::string label = view ? window_label(view) : "";
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (label != kMainLabel) {
    log::warn("downloads", "refused a download from ", label.empty() ? "no window" : label, ": ", uri ? uri : "");
    webkit_download_cancel(download);
    return;
  }
  auto d = std::make_unique<Download>();
  d->download = ref(download);
  d->name = safe_download_name(name_in(uri ? uri : ""));
  d->signals.connect(download, "decide-destination", G_CALLBACK(on_decide_destination), downloads);
  d->signals.connect(download, "failed", G_CALLBACK(on_failed), downloads);
  d->signals.connect(download, "finished", G_CALLBACK(on_finished), downloads);
  downloads->downloads_[download] = std::move(d);
  log::info("downloads", "started: ", uri ? uri : "");
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  const auto it = downloads->downloads_.find(download);
  if (it == downloads->downloads_.end()) return FALSE;
  Download& d = *it->second;
  if (suggested && *suggested) d.name = safe_download_name(suggested);
  d.folder = download_folder();
  if (g_mkdir_with_parents(d.folder.c_str(), 0755) != 0) {
    d.error = "cannot make the folder " + d.folder.string() + ": " + std::strerror(errno);
    webkit_download_cancel(download);
    return TRUE;
  }
  // The hidden file is ours from the moment it exists (made exclusively, with
  // a random part), so the engine may write over it.
  std::string part = (d.folder / ("." + d.name + ".XXXXXX.part")).string();
  const int fd = g_mkstemp_full(part.data(), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    d.error = "cannot write in " + d.folder.string() + ": " + std::strerror(errno);
    webkit_download_cancel(download);
    return TRUE;
  }
  ::close(fd);
  d.part = part;
  GCharPtr part_uri(g_filename_to_uri(part.c_str(), nullptr, nullptr));
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, part_uri.get());
  return TRUE;
}

void Downloads::on_failed(WebKitDownload* download, GError* error, gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  const auto it = downloads->downloads_.find(download);
  if (it == downloads->downloads_.end()) return;
  // A reason found earlier (the folder) says more than the engine's "cancelled".
  if (!it->second->error) it->second->error = error ? error->message : "unknown error";
}

void Downloads::on_finished(WebKitDownload* download, gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  const auto it = downloads->downloads_.find(download);
  if (it == downloads->downloads_.end()) return;
  Download& d = *it->second;
  if (!d.error) d.error = cut_short(download);
  if (d.error) {
    downloads->fail(d, *d.error);
  } else {
    downloads->complete(d);
  }
  // Not inside the download's own signal.
  downloads->ui_.post(downloads->lifetime_.guard([downloads, download] { downloads->downloads_.erase(download); }));
}

void Downloads::complete(Download& d) {
  if (d.part.empty()) {
    fail(d, "the download had no file");
    return;
  }
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    const fs::path target = d.folder / numbered_name(d.name, n);
    const int e = rename_no_replace(d.part, target);
    if (e == EEXIST) continue;
    if (e != 0) {
      fail(d, "cannot name the file " + target.string() + ": " + std::strerror(e));
      return;
    }
    log::info("downloads", "saved ", target.string());
    notify_desktop("Download complete", target.filename().string() + " was saved in " + d.folder.string(),
                   NotificationAction{"Open", [file = target.string()] { open_file_with_desktop(file); }});
    return;
  }
  fail(d, "every name from " + d.name + " to " + numbered_name(d.name, kMaxNumberedNames - 1) + " is taken");
}

void Downloads::fail(Download& d, const std::string& why) {
  remove_quietly(d.part);
  // The engine's own file beside it, should it have left one.
  if (!d.part.empty()) remove_quietly(d.part.string() + ".wkdownload");
  log::warn("downloads", d.name, " failed: ", why);
  notify_desktop("Download failed", d.name + " could not be downloaded: " + why);
}

}  // namespace orv::gtk
