// Native dialogs for local pages on Windows: the folder picker
// (IFileOpenDialog) and the message boxes of a page's alert() and confirm()
// (MessageBoxW), titled and worded as on Linux.
//
// In the Windows main, with the UI thread's executor and the window that
// owns the picker (the main window; nothing: no owner):
//
//   orv::win::Win32Dialogs dialogs(ui, [&] { return main_window_handle; });
//   services.dialogs = &dialogs;
//
// In the web host, for a document granted message boxes (facility::kMessageBox;
// others get no box: alert() shows nothing and confirm() answers false):
//
//   orv::win::show_alert(window, message);
//   bool ok = orv::win::show_confirm(window, message);   // true only for OK
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/executor.h"
#include "lib/dialogs.h"
#include "platform/windows/wide.h"

namespace orv::win {

class Win32Dialogs : public Dialogs {
 public:
  // owner is asked on the UI thread for the picker's owner window.
  explicit Win32Dialogs(UiExecutor& ui, std::function<HWND()> owner = {}) : ui_(ui), owner_(std::move(owner)) {}

  // Worker threads: shows the picker on the UI thread (COM apartment-threaded
  // there) and waits for the user. The chosen folder in UTF-8; nothing when
  // cancelled or when the picker cannot be shown (logged).
  std::optional<std::string> pick_folder(std::string_view title) override;

 private:
  UiExecutor& ui_;
  std::function<HWND()> owner_;
};

// UI thread. The picker itself, modal to owner: for Win32Dialogs and tests.
std::optional<std::string> show_folder_picker(HWND owner, std::string_view title);

// UI thread. A page's alert(): the message with OK, modal to owner, titled
// with the product's name.
void show_alert(HWND owner, std::string_view message);

// UI thread. A page's confirm(): the message with OK and Cancel; true only
// for OK (Cancel, Escape or the box closed otherwise are false).
bool show_confirm(HWND owner, std::string_view message);

// The product's name, the boxes' title.
std::wstring message_box_title();

}  // namespace orv::win
