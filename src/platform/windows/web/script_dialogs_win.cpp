/*
 * Takes over alert() and confirm() of the attached views and answers them with native boxes.
 * view_created() turns the engine's boxes off and registers a handler per window label; the
 * handler checks the grant, copies the message, takes a deferral and posts the box. The posted
 * task looks the window up again, shows the box and completes the deferral. view_closing() and the
 * destructor take the handler off while the view is still held.
 */
#include "platform/windows/web/script_dialogs_win.h"

#include "app/facilities.h"

namespace orv::win {

ScriptDialogs::ScriptDialogs(const Grants& grants, UiExecutor& ui,
                             std::function<std::string(std::string_view)> origin_of)
    : grants_(grants), ui_(ui), origin_of_(std::move(origin_of)) {}

ScriptDialogs::~ScriptDialogs() {
  for (auto& [label, target] : targets_) target.view->remove_ScriptDialogOpening(target.token);
}

void ScriptDialogs::view_created(const WindowRow& row, HWND hwnd, ICoreWebView2* view) {
  const std::string label(row.label);
  Target& target = targets_[label];
  target.view = ComRef<ICoreWebView2>(view);
  target.hwnd = hwnd;
  // The engine's own boxes are off, so every dialog comes here.
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  view->add_ScriptDialogOpening(make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                                    IID_ICoreWebView2ScriptDialogOpeningEventHandler,
                                    [this, label](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
                                      on_dialog(label, args);
                                      return S_OK;
                                    })
                                    .get(),
                                &target.token);
}

void ScriptDialogs::view_closing(const WindowRow& row, ICoreWebView2*) {
  const auto it = targets_.find(row.label);
  if (it == targets_.end()) return;
  it->second.view->remove_ScriptDialogOpening(it->second.token);
  targets_.erase(it);
}

void ScriptDialogs::on_dialog(const std::string& label, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  args->get_Kind(&kind);
  // Leaving a page is let go (Accept); prompt() and the boxes of pages not
  // granted them answer at once: nothing shown, confirm() false.
  if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
    args->Accept();
    return;
  }
  if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT && kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) return;
  // The grant is judged by the window's label together with the origin of its current document.
  if (!grants_.allowed(facility::kMessageBox, Caller{label, origin_of_(label)})) return;
  const auto it = targets_.find(label);
  if (it == targets_.end()) return;
  LPWSTR raw = nullptr;
  args->get_Message(&raw);
  std::wstring message = raw ? raw : L"";
  if (raw) CoTaskMemFree(raw);
  ComRef<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return;
  // Held as a counted reference, because Accept() comes in the posted task, after this event has
  // returned.
  ComRef<ICoreWebView2ScriptDialogOpeningEventArgs> held(args);
  const bool confirm = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
  ui_.post(
      [this, alive = std::weak_ptr<const void>(alive_), label, message = std::move(message), confirm, held, deferral] {
        // The page waits until the deferral completes, whatever happens here.
        HWND owner = nullptr;
        // An expired token means this object is gone, so its map is not touched. A window closed
        // meanwhile is not found either; both ways owner stays null and no box is shown.
        if (!alive.expired()) {
          if (const auto found = targets_.find(label); found != targets_.end()) owner = found->second.hwnd;
        }
        if (owner) {
          const int choice = MessageBoxW(owner, message.c_str(), L"OrvaneOS",
                                         confirm ? MB_OKCANCEL | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION);
          // Without Accept() the dialog counts as dismissed, so Cancel or a missing window makes
          // confirm() return false.
          if (choice == IDOK) held->Accept();
        }
        deferral->Complete();
      });
}

}  // namespace orv::win
