// What the Windows web engine (WebView2) reports, read by the rules the Linux
// back end keeps: who a web message comes from, what a local-page request is
// answered with, where a navigation, a new window or a download may go, what
// a failed load shows and what a window does when a process of the engine
// ends. The engine's enumerations come as the numbers its documentation
// gives them, so this builds and is tested without the engine. Pure; any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "app/external_links.h"
#include "app/grants.h"
#include "app/page_recovery.h"
#include "core/result.h"
#include "lib/command.h"
#include "lib/window_table.h"

namespace orv::webview2 {

// ---- who calls: web messages -----------------------------------------------------

// The largest web message the bridge reads; a longer one is refused unread.
// Commands take arguments of a few kilobytes, and a note or a file the vault
// writes stays far below this.
inline constexpr size_t kMaxWebMessageBytes = size_t{16} << 20;

// A call as the bridge script posts it: {"id": n, "cmd": name, "args": {...},
// "origin": the document's own origin, read before any script of the page ran}.
// A message {"taken": n} says instead that the page's listeners have taken
// the byte event of sequence number n (`taken`, with n in `id`).
struct BridgeCall {
  int64_t id = 0;
  bool taken = false;
  std::string name;
  std::string body;    // the arguments as JSON text; "" for none
  std::string origin;  // what the bridge read as the document's origin
};

// The call in a message (WebMessageAsJson). Fails, with the reason for the
// log, when the message is too long, is no object or lacks a number id or a
// string cmd: nothing can be answered then.
Result<BridgeCall> parse_bridge_call(std::string_view message_json);

// The caller the grants see for a web message: the window's label, and the
// origin of `source` (the engine's Source: the URI of the sending document).
// The origin is "" (refused by every grant, so the page gets the ACL's
// refusal, as on Linux) with `refused` saying why for the log, when
// - the message came from a frame (CoreWebView2Frame's event): only main
//   documents call, as an inline frame of another site must not;
// - the source has no tuple origin (about:blank, data:, blob: of one, a
//   file, an address that does not parse);
// - the bridge read another origin than the source's, "null" included: the
//   document is sandboxed (a sandbox CSP leaves the address as it was) or the
//   message did not come from the bridge.
struct MessageCaller {
  Caller caller;
  std::string refused;  // "" when the origin stands
};
MessageCaller message_caller(std::string_view label, std::string_view source, bool from_frame,
                             std::string_view bridge_origin);

// The answer to a call, as PostWebMessageAsJson sends it:
// {"id": n, "ok": true, "value": ...} or {"id": n, "ok": false, "error": "..."}.
std::string bridge_answer(int64_t id, const CommandResult& result);

// An event for the page's listeners: {"event": name, "payload": ...}; a byte
// event carries its bytes as text, one character per byte, in "bytes", and a
// sequence number "seq" the page answers with {"taken": seq}.
std::string bridge_event(std::string_view name, std::string_view payload_json, const std::string* bytes,
                         uint64_t seq = 0);

// The browsing view's page script put in its main-frame wrapper (a script
// with the mark "/*page script*/"); the script alone when the mark is missing.
std::string main_frame_script(std::string_view wrapper, std::string_view script);

// ---- local pages --------------------------------------------------------------------

// The local pages' scheme, registered with the engine's environment
// (CoreWebView2CustomSchemeRegistration): treated as secure, so pages get
// the features of a secure context; with an authority, so the origin is
// "orvaneos://localhost", the local origin the grants know on both systems;
// and only the local origin itself may request from it (AllowedOrigins), so
// neither the operator app nor a frame of any site can fetch or frame a
// local page. The browsing view's environment registers nothing and serves
// nothing of it.
struct SchemeRegistration {
  std::string scheme;
  bool treat_as_secure;
  bool has_authority_component;
  std::vector<std::string> allowed_origins;
};
SchemeRegistration local_scheme_registration();

// Is `uri` of the local scheme?
bool is_local_address(std::string_view uri);

// The request filter for WebResourceRequested: every address of the scheme.
inline constexpr std::string_view kLocalRequestFilter = "orvaneos://*";

// What a request of the local scheme is answered with
// (CreateWebResourceResponse): status, reason phrase, headers (one
// "Name: value" a line) and body.
struct LocalResponse {
  int status = 200;
  std::string reason;
  std::string headers;
  std::string body;
};

// The asset the address names (its path; query and fragment aside), with
// the headers the Linux scheme sends: its type, the local origin allowed to
// read it (module scripts are fetched with CORS), no caching. Another host
// or an unknown asset is 404; `shell_alive` false (the shell is going down)
// is 503.
LocalResponse local_response(std::string_view uri, const AssetTable& assets, bool shell_alive = true);

// The same for a request from a document of the window `row`: only the local
// pages' windows are served (403 for the others, whatever the engine let
// through).
LocalResponse local_response_for(const WindowRow& row, std::string_view uri, const AssetTable& assets);

// ---- navigation ------------------------------------------------------------------------

enum class NavigationVerdict {
  Allow,        // the engine goes on
  Cancel,       // cancelled and nothing else (the browsing view logs through its policy)
  OpenOutside,  // cancelled; `address` goes to the desktop's handler or browser
  CancelLog,    // cancelled and logged as refused
  LoadInView,   // new window handled: `address` is loaded in the view itself
};

struct NavigationDecision {
  NavigationVerdict verdict;
  std::string address;  // OpenOutside, LoadInView: what to hand over or load
  // For the browsing view: the address the navigation policy
  // (BrowserViewSetup::allow_navigation) is told of now, which logs it as
  // blocked; "" when the policy hears of it only once committed.
  std::string policy_check;
  // The line for the activity log ("" for none).
  std::string log;
};

// NavigationStarting of a window's main frame (`frame` false) or
// FrameNavigationStarting of one of its frames. A redirect is decided like
// any navigation (a site may redirect to a local scheme) and said in the log;
// whether the user started it changes nothing, as on Linux.
NavigationDecision decide_navigation(const WindowRow& row, std::string_view uri, bool frame, bool is_redirected);

// NewWindowRequested: no window ever opens (Handled is set). The app windows
// follow decide_link; the browsing view loads a web address in itself.
// window.open() with no address opens nothing.
NavigationDecision decide_new_window(const WindowRow& row, std::string_view uri);

// DownloadStarting: only the operator app's window downloads, as on Linux
// (the local pages and the browsing view download nothing), under a safe
// form of the engine's suggested file name (ResultFilePath, of which only
// the last component counts) in the user's download folder. The engine
// writes a download under a temporary name until it is complete, so a
// failed one leaves nothing under the real name.
struct DownloadDecision {
  bool cancel = false;
  std::string file_name;  // the name to save under when not cancelled
};
DownloadDecision decide_download(const WindowRow& row, std::string_view suggested_path);

// ---- failed navigations -----------------------------------------------------------

// COREWEBVIEW2_WEB_ERROR_STATUS.
enum class WebErrorStatus : int {
  Unknown = 0,
  CertificateCommonNameIsIncorrect = 1,
  CertificateExpired = 2,
  ClientCertificateContainsErrors = 3,
  CertificateRevoked = 4,
  CertificateIsInvalid = 5,
  ServerUnreachable = 6,
  Timeout = 7,
  ErrorHttpInvalidServerResponse = 8,
  ConnectionAborted = 9,
  ConnectionReset = 10,
  Disconnected = 11,
  CannotConnect = 12,
  HostNameNotResolved = 13,
  OperationCanceled = 14,
  RedirectFailed = 15,
  UnexpectedError = 16,
  ValidAuthenticationCredentialsRequired = 17,
  ValidProxyAuthenticationRequired = 18,
};

// What the operator app's window shows after NavigationCompleted with
// IsSuccess false. Nothing (the engine's own page, as for any other answer
// of the server) for a load stopped on purpose or answered by the server
// (credentials asked for), unless the load was stopped because the answer
// limit ran out (`answer_late`): then the offline document says so.
struct FailedLoad {
  std::string problem;
  std::string detail;
  std::vector<std::string> certificate_reasons;  // not empty: a certificate was refused
};
std::optional<FailedLoad> failed_load(int web_error_status, std::string_view address, bool answer_late,
                                      std::chrono::milliseconds answer_limit);

// The status's name for the log: "HOST_NAME_NOT_RESOLVED", or its number.
std::string web_error_name(int web_error_status);

// ---- processes of the engine that end ------------------------------------------

// COREWEBVIEW2_PROCESS_FAILED_KIND.
enum class ProcessFailedKind : int {
  BrowserProcessExited = 0,
  RenderProcessExited = 1,
  RenderProcessUnresponsive = 2,
  FrameRenderProcessExited = 3,
  UtilityProcessExited = 4,
  SandboxHelperProcessExited = 5,
  GpuProcessExited = 6,
  PpapiPluginProcessExited = 7,
  PpapiBrokerProcessExited = 8,
  UnknownProcessExited = 9,
};

// COREWEBVIEW2_PROCESS_FAILED_REASON.
enum class ProcessFailedReason : int {
  Unexpected = 0,
  Unresponsive = 1,
  Terminated = 2,
  Crashed = 3,
  LaunchFailed = 4,
  OutOfMemory = 5,
  ProfileDeleted = 6,
};

enum class ProcessAction {
  // Logged only: the engine brings the process back itself (GPU, utility...),
  // only inline frames lost theirs, or the page may still answer.
  Ignore,
  // The page's process ended: the window's crash hooks run and its page is
  // handled by plan_after_crash (reload, or the bar's button).
  PageEnded,
  // The engine's browser process ended and the view is closed: the hooks run,
  // the view is made again, then handled as PageEnded.
  Recreate,
};

struct ProcessFailure {
  ProcessAction action;
  PageEnd end;      // for the bar and the log
  std::string log;  // "the render process crashed (kind 1, reason 3)"
};
ProcessFailure process_failure(int kind, int reason);

}  // namespace orv::webview2
