// Handing addresses and files to the desktop: the user's default application
// for them opens them, outside the program. Inside a sandbox (Flatpak) through
// the desktop portal's OpenURI; otherwise through GIO's default handler for
// the scheme or the file's type, and through the portal when GIO knows none
// (a desktop that offers its choices only through the portal). Every failure
// is logged; nothing is reported back. UI thread only.
//
// The callers decide what may be handed over: a page's address given to a
// system opener can start programs.
#pragma once

#include <string>

namespace orv::gtk {

// An absolute address whose scheme the desktop handles (http, https, mailto,
// tel, sms).
void open_uri_with_desktop(const std::string& uri);

// A file the program wrote, opened by the default application for its type.
void open_file_with_desktop(const std::string& path);

// Whether the program runs inside a Flatpak sandbox.
bool running_sandboxed();

}  // namespace orv::gtk
