/*
 * Decides what the Windows back end does with the reports of its web engine, as plain functions
 * over strings and numbers that keep no state. Web messages are parsed into bridge calls, their
 * senders checked against the document's address, and answers and events written back as JSON.
 * Navigations, new windows, downloads and requests for local pages are judged by the kind of
 * window they come from. Failed loads and ended engine processes are translated from the engine's
 * numbers into the shell's own terms, with the engine's name or number kept in the text.
 */
#include "app/webview2_reports.h"

#include "app/download_names.h"
#include "browser/browse_state.h"
#include "core/json.h"
#include "lib/url.h"

namespace orv::webview2 {
namespace {

constexpr std::string_view kLocalScheme = "orvaneos";

// Writes one compact line. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// default handler would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// For the shell's own windows: the refusal carries a finished log line naming the window, what was
// asked and the address in its log form.
NavigationDecision refused(const WindowRow& row, std::string_view asked, std::string_view uri) {
  return {NavigationVerdict::CancelLog,
          {},
          {},
          std::string(row.label) + ": refused " + std::string(asked) + " to '" + link_for_log(uri) + "'"};
}

// For browsing views: the refusal hands on the address itself and no log line, since the browsing
// policy does the logging.
NavigationDecision browsing_refused(std::string_view uri) {
  return {NavigationVerdict::Cancel, {}, std::string(uri), {}};
}

}  // namespace

// ---- web messages ----------------------------------------------------------------

Result<BridgeCall> parse_bridge_call(std::string_view message_json) {
  // The size is tested before parsing, so an oversized message costs no parse and no tree in
  // memory.
  if (message_json.size() > kMaxWebMessageBytes) {
    return Error{"a web message of " + std::to_string(message_json.size()) + " bytes, more than the " +
                 std::to_string(kMaxWebMessageBytes) + " read"};
  }
  // With exceptions off, malformed text gives a discarded value, which is no object either, so
  // both cases end in the same error.
  const Json message = Json::parse(message_json, nullptr, false);
  if (!message.is_object()) return Error{"a web message that is no object"};
  if (const auto taken = message.find("taken"); taken != message.end()) {
    // The mark is looked for before id and command, so a message with `taken` needs neither, and
    // has them ignored if present. The parser stores whole numbers from zero up as unsigned; -1,
    // 1.5 and "3" are refused.
    if (!taken->is_number_unsigned()) return Error{"a web message with a taken mark that is no sequence number"};
    BridgeCall out;
    // Here `id` carries the sequence number from the mark, not the id of a call; `taken` tells the
    // two apart.
    out.id = taken->get<int64_t>();
    out.taken = true;
    return out;
  }
  const auto id = message.find("id");
  const auto cmd = message.find("cmd");
  // Any whole number will do, negative ones included; 1.0 is parsed as a floating-point number and
  // refused.
  if (id == message.end() || !id->is_number_integer()) return Error{"a web message without a number id"};
  if (cmd == message.end() || !cmd->is_string()) return Error{"a web message without a command name"};
  BridgeCall call;
  call.id = id->get<int64_t>();
  call.name = cmd->get<std::string>();
  // Arguments that are absent or null leave `body` at its default. Others are written out again as
  // JSON text, so a string argument keeps its quotes.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) call.body = dump(*args);
  // A missing origin, or one that is no string, does not fail the call: the field just stays at
  // its default.
  if (const auto origin = message.find("origin"); origin != message.end() && origin->is_string()) {
    call.origin = origin->get<std::string>();
  }
  return call;
}

MessageCaller message_caller(std::string_view label, std::string_view source, bool from_frame,
                             std::string_view bridge_origin) {
  // The caller starts with an empty origin, and each refusal returns it that way. Only the last
  // step fills it in, once the address and the bridge agree.
  MessageCaller out{Caller{std::string(label), ""}, {}};
  if (from_frame) {
    out.refused = "a message from an inline frame";
    return out;
  }
  const auto url = parse_url(source);
  if (!url) {
    out.refused = "a message from a document whose address does not parse";
    return out;
  }
  // The engine gives the local scheme, registered with an authority, an
  // origin of its scheme and host, where the URL standard makes every
  // non-special scheme's opaque.
  const std::string origin = url->scheme == kLocalScheme && url->host && !url->host->empty()
                                 ? std::string(kLocalScheme) + "://" + url->host_port()
                                 : url->origin();
  // This must come before the comparison below: a sandboxed document reports "null" as well, and
  // two opaque origins would then compare as equal though they say nothing about each other.
  if (origin == "null") {
    out.refused = "a message from a document with an opaque origin (" + url->scheme + ":)";
    return out;
  }
  // Two separate accounts of the document have to match: the origin from the address the engine
  // gives, and the one reported through the bridge. A sandboxed document can have an ordinary
  // address and still report "null", which gets its own text.
  if (bridge_origin != origin) {
    out.refused = bridge_origin == "null" ? "a message from a sandboxed document"
                                          : "a message whose document origin is not its address's";
    return out;
  }
  out.caller.origin = origin;
  return out;
}

// Echoes the call's id so that the page can match the answer to its call. Exactly one of `value`
// and `error` is present, as `ok` says.
std::string bridge_answer(int64_t id, const CommandResult& result) {
  Json answer = Json::object();
  answer["id"] = id;
  answer["ok"] = result.ok();
  if (result.ok()) {
    answer["value"] = result.value();
  } else {
    answer["error"] = result.error();
  }
  return dump(answer);
}

// Joins the event's text by hand so that a large payload is not parsed and written again.
// `payload_json` must therefore be one complete JSON value; a broken one would spoil the whole
// message. An event "tick" with an empty payload and no bytes gives
// {"event":"tick","payload":null}.
std::string bridge_event(std::string_view name, std::string_view payload_json, const std::string* bytes, uint64_t seq) {
  // The payload is JSON of the shell's own making: it goes in as it is.
  std::string out = "{\"event\":" + dump(Json(std::string(name))) + ",\"payload\":";
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  // `seq` travels only together with bytes; without them the argument is not used. The bytes are
  // written as a JSON string and must be valid UTF-8 to arrive unchanged.
  if (bytes) out += ",\"bytes\":" + dump(Json(*bytes)) + ",\"seq\":" + std::to_string(seq);
  out += "}";
  return out;
}

// Puts the script where the wrapper's first mark stands. The parts are simply joined, so no
// character of the script has a special meaning here, and a mark inside the script stays as it is.
std::string main_frame_script(std::string_view wrapper, std::string_view script) {
  static constexpr std::string_view kMark = "/*page script*/";
  const size_t at = wrapper.find(kMark);
  if (at == std::string_view::npos) return std::string(script);
  std::string out(wrapper.substr(0, at));
  out += script;
  out += wrapper.substr(at + kMark.size());
  return out;
}

// ---- local pages --------------------------------------------------------------------

bool is_local_address(std::string_view uri) {
  const auto url = parse_url(uri);
  return url && url->scheme == kLocalScheme;
}

SchemeRegistration local_scheme_registration() {
  return {std::string(kLocalScheme), true, true, {std::string(kLocalOrigin)}};
}

LocalResponse local_response(std::string_view uri, const AssetTable& assets, bool shell_alive) {
  const auto text_answer = [](int status, std::string reason, std::string body) {
    return LocalResponse{status, std::move(reason), "Content-Type: text/plain; charset=utf-8\nCache-Control: no-store",
                         std::move(body)};
  };
  // Asked before `assets` is touched, so a request that arrives after shutdown gets its 503
  // without using the table.
  if (!shell_alive) return text_answer(503, "Service Unavailable", "the shell has shut down");
  const auto url = parse_url(uri);
  if (!url || url->scheme != kLocalScheme || url->host_port() != "localhost") {
    return text_answer(404, "Not Found", "no local page at " + link_for_log(uri));
  }
  auto asset = assets.serve(url->pathname().empty() ? "/" : url->pathname());
  if (!asset) return text_answer(404, "Not Found", asset.error());
  // The engine keeps each local document an origin of its own, so a page's
  // module scripts, always fetched with CORS, load only when the local
  // origin is allowed to read them; no other origin is.
  return {200, "OK",
          "Content-Type: " + asset->mime + "\nAccess-Control-Allow-Origin: " + std::string(kLocalOrigin) +
              "\nCache-Control: no-store",
          std::move(asset->bytes)};
}

LocalResponse local_response_for(const WindowRow& row, std::string_view uri, const AssetTable& assets) {
  // The window's kind is checked before the address is looked at, so other windows get the same
  // 403 whether or not the page exists.
  if (row.kind != WindowKind::LocalPage) {
    return {403, "Forbidden", "Content-Type: text/plain; charset=utf-8\nCache-Control: no-store",
            "local pages are served to the program's own windows only"};
  }
  return local_response(uri, assets);
}

// ---- navigation ------------------------------------------------------------------------

NavigationDecision decide_navigation(const WindowRow& row, std::string_view uri, bool frame, bool is_redirected) {
  const std::string_view asked =
      frame ? (is_redirected ? "frame redirect" : "frame navigation") : (is_redirected ? "redirect" : "navigation");
  if (row.kind == WindowKind::BrowsingView) {
    // The engine asks about main documents and frames apart, before anything
    // loads: the main frame takes web addresses only, frames also the
    // documents sites make for them; the policy logs every refusal, and
    // records an allowed address once its document has committed.
    const FrameDocument document = frame_document(uri);
    // An embedded document is allowed in a frame only; the same address asked for by the main
    // frame is refused.
    if (document == FrameDocument::Web || (frame && document == FrameDocument::Embedded)) {
      return {NavigationVerdict::Allow, {}, {}, {}};
    }
    return browsing_refused(uri);
  }
  // Only the shell puts a local page in a window: the operator app never
  // loads one, and the engine does not say which document a frame's
  // navigation comes from, so no frame does either.
  if (is_local_address(uri)) {
    // A frame is refused even inside one of the program's own pages. Local addresses are settled
    // here, so decide_link does not see them.
    if (row.kind == WindowKind::LocalPage && !frame) return {NavigationVerdict::Allow, {}, {}, {}};
    return refused(row, asked, uri);
  }
  const LinkDecision link = decide_link(uri, LinkRequest::Navigation);
  // Each action that lets the address go somewhere returns; a refusal falls out of the switch to
  // the refusal at the end.
  switch (link.action) {
    case LinkAction::Navigate:
      return {NavigationVerdict::Allow, {}, {}, {}};
    case LinkAction::OpenInBrowser:
    case LinkAction::HandToDesktop:
      return {NavigationVerdict::OpenOutside,
              link.address,
              {},
              std::string(row.label) + ": " + std::string(link_action_name(link.action)) + " (" + std::string(asked) +
                  "): " + link.address};
    case LinkAction::Refuse:
      break;
  }
  return refused(row, asked, uri);
}

NavigationDecision decide_new_window(const WindowRow& row, std::string_view uri) {
  // A window asked for without an address has nothing to load or hand over, so it is cancelled
  // without a log line.
  if (uri.empty()) return {NavigationVerdict::Cancel, {}, {}, {}};
  if (row.kind == WindowKind::BrowsingView) {
    // A new window could only replace the view's main document.
    if (frame_document(uri) != FrameDocument::Web) return browsing_refused(uri);
    const auto url = parse_url(uri);
    // The view itself loads the address, in its parsed and normalised form; the raw text is only
    // the fallback.
    return {NavigationVerdict::LoadInView, url ? url->href() : std::string(uri), {}, {}};
  }
  const LinkDecision link = decide_link(uri, LinkRequest::NewWindow);
  // Navigate is refused here as well, because no window is opened inside the program. Only
  // addresses meant for the browser or the desktop go on.
  if (link.action == LinkAction::Refuse || link.action == LinkAction::Navigate) {
    return refused(row, "new window", uri);
  }
  return {
      NavigationVerdict::OpenOutside,
      link.address,
      {},
      std::string(row.label) + ": " + std::string(link_action_name(link.action)) + " (new window): " + link.address};
}

DownloadDecision decide_download(const WindowRow& row, std::string_view suggested_path) {
  // Only downloads of the operator app get a file name, made from the suggested path by
  // safe_download_name; every other kind of window gets an empty name and the opposite flag.
  if (row.kind != WindowKind::OperatorApp) return {true, {}};
  return {false, safe_download_name(suggested_path)};
}

// ---- failed navigations -----------------------------------------------------------

std::optional<FailedLoad> failed_load(int web_error_status, std::string_view address, bool answer_late,
                                      std::chrono::milliseconds answer_limit) {
  // Both helpers leave the detail empty; the end of the function fills it with the engine's name
  // for the status.
  const auto offline = [](LoadProblem problem) { return FailedLoad{std::string(load_problem_text(problem)), {}, {}}; };
  const auto certificate = [address](unsigned problems) {
    return FailedLoad{std::string(kCertificateRefusedText), {}, certificate_reasons(problems, address)};
  };
  std::optional<FailedLoad> out;
  switch (static_cast<WebErrorStatus>(web_error_status)) {
    case WebErrorStatus::OperationCanceled:
      // A newer navigation, a cancelled one, a download: not the app being
      // unreachable, unless the shell stopped it for want of an answer.
      if (!answer_late) return std::nullopt;
      return FailedLoad{std::string(load_problem_text(LoadProblem::TimedOut)), answer_limit_detail(answer_limit), {}};
    case WebErrorStatus::ValidAuthenticationCredentialsRequired:
    case WebErrorStatus::ValidProxyAuthenticationRequired:
      // The server (or the proxy) answered: its page is the app's.
      return std::nullopt;
    case WebErrorStatus::CertificateCommonNameIsIncorrect:
      out = certificate(kCertificateBadIdentity);
      break;
    case WebErrorStatus::CertificateExpired:
      out = certificate(kCertificateExpired);
      break;
    case WebErrorStatus::CertificateRevoked:
      out = certificate(kCertificateRevoked);
      break;
    case WebErrorStatus::CertificateIsInvalid:
      out = certificate(kCertificateInvalid);
      break;
    case WebErrorStatus::ClientCertificateContainsErrors:
      // Our side's certificate, not the server's: the connection failed.
      out = offline(LoadProblem::SecureConnection);
      break;
    case WebErrorStatus::ServerUnreachable:
    case WebErrorStatus::Disconnected:
      out = offline(LoadProblem::NoRoute);
      break;
    case WebErrorStatus::Timeout:
      out = offline(LoadProblem::TimedOut);
      break;
    case WebErrorStatus::CannotConnect:
      out = offline(LoadProblem::ConnectionRefused);
      break;
    case WebErrorStatus::HostNameNotResolved:
      out = offline(LoadProblem::NameNotFound);
      break;
    case WebErrorStatus::ErrorHttpInvalidServerResponse:
    case WebErrorStatus::ConnectionAborted:
    case WebErrorStatus::ConnectionReset:
    case WebErrorStatus::RedirectFailed:
      out = offline(LoadProblem::ConnectionFailed);
      break;
    case WebErrorStatus::Unknown:
    case WebErrorStatus::UnexpectedError:
    default:
      // A status not listed here also gets the general text; its number survives in the detail, 25
      // as "web error 25".
      out = offline(LoadProblem::Unreachable);
      break;
  }
  // Each case that breaks out of the switch has set `out`, which makes this access valid. A new
  // case must set it or return.
  out->detail = web_error_name(web_error_status);
  return out;
}

std::string web_error_name(int web_error_status) {
  // The status is the index into this table, so the names must stay in the numeric order of the
  // engine's statuses: 7 gives "TIMEOUT".
  static constexpr std::string_view kNames[] = {
      "UNKNOWN",
      "CERTIFICATE_COMMON_NAME_IS_INCORRECT",
      "CERTIFICATE_EXPIRED",
      "CLIENT_CERTIFICATE_CONTAINS_ERRORS",
      "CERTIFICATE_REVOKED",
      "CERTIFICATE_IS_INVALID",
      "SERVER_UNREACHABLE",
      "TIMEOUT",
      "ERROR_HTTP_INVALID_SERVER_RESPONSE",
      "CONNECTION_ABORTED",
      "CONNECTION_RESET",
      "DISCONNECTED",
      "CANNOT_CONNECT",
      "HOST_NAME_NOT_RESOLVED",
      "OPERATION_CANCELED",
      "REDIRECT_FAILED",
      "UNEXPECTED_ERROR",
      "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED",
      "VALID_PROXY_AUTHENTICATION_REQUIRED",
  };
  // The 19 names cover 0 to 18; -1 or 19 is written as a number instead of reading outside the
  // table.
  if (web_error_status >= 0 && static_cast<size_t>(web_error_status) < std::size(kNames)) {
    return std::string(kNames[web_error_status]);
  }
  return "web error " + std::to_string(web_error_status);
}

// ---- processes of the engine that end ------------------------------------------

ProcessFailure process_failure(int kind, int reason) {
  PageEnd end = PageEnd::Ended;
  switch (static_cast<ProcessFailedReason>(reason)) {
    case ProcessFailedReason::Crashed:
      end = PageEnd::Crashed;
      break;
    case ProcessFailedReason::OutOfMemory:
      end = PageEnd::OutOfMemory;
      break;
    case ProcessFailedReason::Terminated:
      end = PageEnd::EndedByProgram;
      break;
    case ProcessFailedReason::Unresponsive:
      end = PageEnd::Unresponsive;
      break;
    case ProcessFailedReason::LaunchFailed:
      end = PageEnd::FailedToStart;
      break;
    case ProcessFailedReason::Unexpected:
    case ProcessFailedReason::ProfileDeleted:
    default:
      break;
  }
  // Only the exit of the browser or the render process changes this; every other kind is just
  // described.
  ProcessAction action = ProcessAction::Ignore;
  std::string process = "a process of the engine";
  switch (static_cast<ProcessFailedKind>(kind)) {
    case ProcessFailedKind::BrowserProcessExited:
      // The view is closed with it: only a new one brings the page back.
      action = ProcessAction::Recreate;
      process = "the browser process";
      break;
    case ProcessFailedKind::RenderProcessExited:
      action = ProcessAction::PageEnded;
      process = "the render process";
      break;
    case ProcessFailedKind::RenderProcessUnresponsive:
      // Reported again while it lasts; a long script may still finish, and
      // the user can close the window. Nothing is ended for it.
      process = "the render process";
      // Replaces whatever the reason gave above, so the text says unresponsive even when the
      // reason is a general one.
      end = PageEnd::Unresponsive;
      break;
    case ProcessFailedKind::FrameRenderProcessExited:
      // Only inline frames lose their content; the page itself goes on.
      process = "a frame's render process";
      break;
    case ProcessFailedKind::GpuProcessExited:
      process = "the GPU process";
      break;
    case ProcessFailedKind::UtilityProcessExited:
    case ProcessFailedKind::SandboxHelperProcessExited:
    case ProcessFailedKind::PpapiPluginProcessExited:
    case ProcessFailedKind::PpapiBrokerProcessExited:
    case ProcessFailedKind::UnknownProcessExited:
    default:
      break;
  }
  // The raw numbers go into the text because several kinds and reasons share one wording and could
  // not be told apart in the log.
  return {action, end,
          process + " " + std::string(page_end_text(end)) + " (kind " + std::to_string(kind) + ", reason " +
              std::to_string(reason) + ")"};
}

}  // namespace orv::webview2
