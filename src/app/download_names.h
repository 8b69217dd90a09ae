// Names of downloaded files in the user's download folder. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// The longest name, in bytes, safe_download_name() gives: room is left for a
// number and for the hidden name the file has while it downloads.
inline constexpr size_t kMaxDownloadName = 200;

// The name a download is saved under, made from the name the site suggests:
// its last component only (after any '/' or '\'), invalid UTF-8 replaced,
// control characters dropped, white space and leading dots trimmed, cut to
// kMaxDownloadName bytes on a character boundary keeping a short extension;
// "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The n-th other choice for a name taken: "invoices.csv" gives
// "invoices (1).csv", "backup.tar.gz" gives "backup (1).tar.gz"; n = 0 gives
// the name itself.
std::string numbered_name(std::string_view name, int n);

}  // namespace orv
