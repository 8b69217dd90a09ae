// Handing addresses and files to the user's default handlers on Windows
// (ShellExecuteW "open"), under the same rules as on Linux: app/external_links.h
// decides which addresses leave a view, app/download_names.h names downloads.
// Only what those rules allow reaches the shell: a page's address given to a
// system opener could start programs.
//
// In the web host (the operator app's and the local pages' views; the
// browsing view keeps its own policy):
//
//   // a navigation or a new window the page asks for
//   switch (orv::win::take_link(uri, new_window ? LinkRequest::NewWindow : LinkRequest::Navigation, ui)) {
//     case LinkAction::Navigate: /* let the engine load it */ break;
//     default: /* cancel it: it was handed over or refused */ break;
//   }
//   // a download of window main: write it to a hidden file in download_folder(),
//   // then give it its name
//   auto saved = orv::win::name_finished_download(part, orv::win::download_folder(), safe_download_name(suggested));
//   // and when the user asks to open it
//   orv::win::open_with_default_handler(files::utf8_of(*saved));
//
// UI thread (the shell may show its own windows); the calls return without
// waiting for the handler.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/external_links.h"
#include "core/executor.h"
#include "core/result.h"

namespace orv::win {

// Opens target (an absolute address or a file's or folder's path, UTF-8) with
// the user's default handler; the shell's reason when it cannot.
Status open_with_default_handler(std::string_view target);

// What decide_link decides for the address; an address to be opened in the
// browser or handed to the desktop's handler (mail, phone, text message) is
// given to open_with_default_handler through ui (later, outside the engine's
// event: the shell may run a message loop of its own), and a refusal is
// logged. The caller lets the engine go on only for Navigate.
LinkAction take_link(std::string_view address, LinkRequest request, UiExecutor& ui);

// The user's Downloads folder (the known folder), else Downloads in the
// profile folder.
std::filesystem::path download_folder();

// Gives the finished file part the first free name of `name` (as
// safe_download_name made it) in folder: "invoices.csv", else
// "invoices (1).csv" and on, never over a file already there. The name it
// got, or why not (part is then removed).
Result<std::filesystem::path> name_finished_download(const std::filesystem::path& part,
                                                     const std::filesystem::path& folder, std::string_view name);

}  // namespace orv::win
