// What the Windows web engine reports, read by the shell's rules: the
// reports come as the engine documents them (Source URIs, its enumerations'
// numbers), with the answers the Linux back end gives for the same cases.
#include "app/webview2_reports.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::webview2 {
namespace {

using std::chrono::seconds;

// Finds a window's row by its label, so that the tests use the shell's real table instead of rows
// made up here. The result refers into that table and is not a copy.
const WindowRow& row(std::string_view label) {
  for (const WindowRow& r : kWindowTable) {
    if (r.label == label) return r;
  }
  // Throwing makes the test fail at once when a label has no row, instead of letting the case run
  // against some other window's rules.
  throw std::logic_error("no such window");
}

// ---- web messages ----------------------------------------------------------------

TEST(WebMessageCaller, OnlyMainDocumentsWithATupleOriginTheBridgeConfirms) {
  struct Case {
    const char* source;
    bool from_frame;
    // "null" is how a page's script sees an opaque origin. An empty text stands for a message that
    // named no origin, which is also what parse_bridge_call returns when the field is absent.
    const char* bridge_origin;
    const char* origin;   // what the grants see
    // The reason shows the order of the checks. The data: page also has the bridge origin "null",
    // yet it is refused as opaque and not as sandboxed, so the address is judged before the two
    // origins are compared. Likewise an empty address does not pass merely because the bridge
    // origin is empty too.
    const char* refused;  // part of the reason, "" when it stands
  } cases[] = {
      {"https://app.example.com/inbox?x=1#top", false, "https://app.example.com", "https://app.example.com", ""},
      {"http://127.0.0.1:47817/", false, "http://127.0.0.1:47817", "http://127.0.0.1:47817", ""},
      {"orvaneos://localhost/terminal.html", false, "orvaneos://localhost", "orvaneos://localhost", ""},
      // an inline frame of the page's own origin still never calls
      {"https://app.example.com/frame", true, "https://app.example.com", "", "inline frame"},
      {"about:blank", false, "https://app.example.com", "", "opaque"},
      {"data:text/html,<script>1</script>", false, "null", "", "opaque"},
      {"blob:null/6c9f", false, "null", "", "opaque"},
      {"file:///C:/Users/me/page.html", false, "null", "", "opaque"},
      {"", false, "", "", "does not parse"},
      {"not an address", false, "", "", "does not parse"},
      // a sandbox CSP leaves the address and takes the origin
      {"https://app.example.com/", false, "null", "", "sandboxed"},
      // a message posted past the bridge, or by a document that claims another origin
      {"https://app.example.com/", false, "", "", "not its address's"},
      {"https://evil.example/", false, "https://app.example.com", "", "not its address's"},
  };
  for (const Case& c : cases) {
    const MessageCaller got = message_caller("main", c.source, c.from_frame, c.bridge_origin);
    // The label stays set on a refused message; the missing origin is what marks the caller as
    // having no rights.
    EXPECT_EQ(got.caller.label, "main") << c.source;
    EXPECT_EQ(got.caller.origin, c.origin) << c.source;
    // The two outcomes need separate checks: searching for an empty reason would succeed in any
    // text, so an unexpected refusal would go unnoticed.
    if (*c.refused) {
      EXPECT_NE(got.refused.find(c.refused), std::string::npos) << c.source << ": " << got.refused;
    } else {
      EXPECT_EQ(got.refused, "") << c.source;
    }
  }
}

// A refused message reaches the grants with no origin: the page gets the
// ACL's one refusal, as from the Linux bridge, and no command runs.
TEST(WebMessageCaller, ARefusedCallerIsRefusedByTheGrants) {
  const Grants grants(std::string("http://127.0.0.1:47817"));
  // The two callers differ in the frame flag alone. Window, address and bridge origin are the
  // same, so the different answers from the grants come from the origin that message_caller leaves
  // empty for the framed one.
  const MessageCaller framed =
      message_caller("terminal", "orvaneos://localhost/terminal.html", true, "orvaneos://localhost");
  const MessageCaller local =
      message_caller("terminal", "orvaneos://localhost/terminal.html", false, "orvaneos://localhost");
  EXPECT_FALSE(grants.allowed("healthcheck", framed.caller));
  EXPECT_TRUE(grants.allowed("healthcheck", local.caller));
}

// The arguments are handed on as JSON text, not as a parsed value. They are compared after
// parsing, so spacing and key order in that text are free to change.
TEST(BridgeCall, ReadsTheCallAndRefusesWhatCannotBeAnswered) {
  auto call =
      parse_bridge_call(R"({"id":7,"cmd":"vault_read","args":{"path":"a.md"},"origin":"orvaneos://localhost"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->name, "vault_read");
  EXPECT_EQ(Json::parse(call->body), Json::parse(R"({"path":"a.md"})"));
  EXPECT_EQ(call->origin, "orvaneos://localhost");

  // Absent arguments and an absent origin are no parse errors and give empty texts. The missing
  // origin has its effect later, when message_caller finds that it does not match the page's
  // address.
  auto bare = parse_bridge_call(R"({"id":1,"cmd":"healthcheck"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->body, "");
  EXPECT_EQ(bare->origin, "");

  // A second kind of message has no command: its number lands in `id`, and the `taken` flag tells
  // it from a call. Code that receives the result must look at the flag before using the name,
  // since both kinds parse successfully.
  const auto taken = parse_bridge_call(R"({"taken":12})");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->taken);
  EXPECT_EQ(taken->id, 12);
  EXPECT_FALSE(call->taken);

  // A call needs a whole-number id and a text command. 1.5 is refused, not rounded, and "1" is not
  // converted. A `taken` number may not be negative. Text that is cut off or is no object must
  // come back as an error too, not as an exception.
  for (const char* bad :
       {"", "[1,2]", R"({"taken":-1})", R"({"taken":"1"})", "\"text\"", R"({"cmd":"x"})", R"({"id":"1","cmd":"x"})",
        R"({"id":1.5,"cmd":"x"})", R"({"id":1,"cmd":3})", R"({"id":1})", "{\"id\":1,"}) {
    EXPECT_FALSE(parse_bridge_call(bad)) << bad;
  }
}

TEST(BridgeCall, AMessageOverTheLimitIsRefusedUnread) {
  std::string huge = R"({"id":1,"cmd":"x","args":{"text":")";
  // The filler alone is as long as the limit, so the JSON around it pushes the message over. The
  // message is otherwise well formed, which leaves its length as the one ground for refusal; the
  // check on the error text confirms that.
  huge.append(kMaxWebMessageBytes, 'a');
  huge += "\"}}";
  const auto call = parse_bridge_call(huge);
  ASSERT_FALSE(call);
  EXPECT_NE(call.error().find("more than"), std::string::npos);
}

// `ok` tells the page which of the two other members to read: `value` on success, `error` on
// failure. The id is the one from the call, which lets the page match an answer to its request.
TEST(BridgeAnswer, CarriesTheIdWithTheValueOrTheError) {
  EXPECT_EQ(Json::parse(bridge_answer(3, CommandResult(Json{{"a", 1}}))),
            Json::parse(R"({"id":3,"ok":true,"value":{"a":1}})"));
  EXPECT_EQ(Json::parse(bridge_answer(4, CommandResult(Error{"Command x not allowed by ACL"}))),
            Json::parse(R"({"id":4,"ok":false,"error":"Command x not allowed by ACL"})"));
  // Invalid UTF-8 from a command still makes JSON the engine accepts.
  Json bad_bytes;
  // The byte 0xFF occurs in no valid UTF-8, and a strict JSON writer would throw on it. The answer
  // must still be built and keep its id, or the page would wait for a reply that never comes.
  EXPECT_NO_THROW(bad_bytes = Json::parse(bridge_answer(5, CommandResult(Error{"bad \xff byte"}))));
  EXPECT_EQ(bad_bytes.value("id", 0), 5);
}

// The payload arrives as JSON text and is embedded as a value, not as a quoted string; an empty
// payload becomes null. Without bytes the event has neither a `bytes` nor a `seq` member.
TEST(BridgeEvent, PayloadAndBytes) {
  EXPECT_EQ(Json::parse(bridge_event("term:exit", R"({"code":0})", nullptr)),
            Json::parse(R"({"event":"term:exit","payload":{"code":0}})"));
  // The bytes are taken as UTF-8 text: the four here make three characters, "a", a quote and
  // U+0100, as 0xC4 0x80 encodes that one. The quote needs escaping, so the text cannot simply be
  // pasted between quotes.
  const std::string bytes = "a\"\xC4\x80";
  EXPECT_EQ(Json::parse(bridge_event("term:data", "", &bytes, 9)),
            Json::parse(R"({"event":"term:data","payload":null,"bytes":"a\"\u0100","seq":9})"));
}

// The position of the mark matters: the script lands behind the check that returns early in an
// inline frame, so it runs in the top document alone. A wrapper without the mark is dropped and
// the script is returned by itself.
TEST(MainFrameScript, TheScriptGoesWhereTheMarkIs) {
  EXPECT_EQ(main_frame_script("(function(){ if (top !== self) return; /*page script*/ })();", "run();"),
            "(function(){ if (top !== self) return; run(); })();");
  EXPECT_EQ(main_frame_script("no mark", "run();"), "run();");
}

// ---- local pages --------------------------------------------------------------------

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // `size` goes in as the room available and comes out as the number of bytes written. The buffer
  // is then cut to it, so that no unused tail becomes part of the asset.
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(LocalResponse, ServesTheAssetWithTheLocalHeaders) {
  const auto index = brotli("<title>home</title>");
  const auto logic = brotli("export function f() {}");
  // The entries point into the two vectors and own nothing, so `index` and `logic` must stay alive
  // and unchanged for as long as the table is used.
  const EmbeddedAsset table[] = {{"/index.html", index.data(), index.size()},
                                 {"/pim_logic.mjs", logic.data(), logic.size()}};
  const AssetTable assets(table);

  // The query and the fragment take no part in the lookup: "/pim_logic.mjs?v=2#x" finds
  // "/pim_logic.mjs". The body comes back unpacked, although the table holds it compressed.
  const LocalResponse page = local_response("orvaneos://localhost/pim_logic.mjs?v=2#x", assets);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "export function f() {}");
  EXPECT_NE(page.headers.find("Content-Type: text/javascript"), std::string::npos) << page.headers;
  EXPECT_NE(page.headers.find("Access-Control-Allow-Origin: orvaneos://localhost"), std::string::npos);
  EXPECT_NE(page.headers.find("Cache-Control: no-store"), std::string::npos);
  // The engine takes response headers as one text with newlines between them, so the carriage
  // returns usual in HTTP must not appear.
  EXPECT_EQ(page.headers.find('\r'), std::string::npos);

  // The table's own fallback: an unknown page is the index.
  EXPECT_EQ(local_response("orvaneos://localhost/", assets).body, "<title>home</title>");
  EXPECT_EQ(local_response("orvaneos://localhost", assets).body, "<title>home</title>");

  // These addresses miss the local origin in different ways: another host, an added port, another
  // scheme, no authority, or nothing at all. The index fallback must not apply to them, and the
  // answer must not carry the header that opens it to the local origin.
  for (const char* elsewhere : {"orvaneos://evil.example/index.html", "orvaneos://localhost:8080/index.html",
                                "https://localhost/index.html", "orvaneos:index.html", ""}) {
    const LocalResponse refused = local_response(elsewhere, assets);
    EXPECT_EQ(refused.status, 404) << elsewhere;
    EXPECT_EQ(refused.headers.find("Access-Control-Allow-Origin"), std::string::npos) << elsewhere;
  }
  // With the last argument false, even an address whose asset exists gets 503, so this state can
  // be told from a missing page.
  EXPECT_EQ(local_response("orvaneos://localhost/index.html", assets, false).status, 503);
  // This variant also asks which window wants the page. The same address and table give 200 for
  // the terminal but 403 for the main window and the browsing view, with nothing of the page in
  // the refusal's body.
  EXPECT_EQ(local_response_for(row(kTerminalLabel), "orvaneos://localhost/index.html", assets).status, 200);
  for (std::string_view other : {kMainLabel, kBrowserViewLabel}) {
    const LocalResponse refused = local_response_for(row(other), "orvaneos://localhost/index.html", assets);
    EXPECT_EQ(refused.status, 403) << other;
    EXPECT_EQ(refused.body.find("<title>"), std::string::npos);
  }
  // An empty table has no index to fall back on, so the answer is 404 and not an empty page with
  // status 200.
  EXPECT_EQ(local_response("orvaneos://localhost/index.html", AssetTable({})).status, 404);
}

// The registration and kLocalOrigin must change together. The authority component makes the engine
// treat scheme and host as the origin, as it does for http; the bridge's origin check and the
// local responses both count on that form.
TEST(LocalScheme, SecureWithAnAuthorityAndOnlyTheLocalOrigin) {
  const SchemeRegistration scheme = local_scheme_registration();
  EXPECT_EQ(scheme.scheme + "://localhost", kLocalOrigin);
  EXPECT_TRUE(scheme.treat_as_secure);
  EXPECT_TRUE(scheme.has_authority_component);
  EXPECT_EQ(scheme.allowed_origins, std::vector<std::string>{std::string(kLocalOrigin)});
}

// ---- navigation ------------------------------------------------------------------------

TEST(Navigation, AppWindowsFollowTheLinkRulesAndKeepLocalPagesToThemselves) {
  using V = NavigationVerdict;
  // Web pages load in an app window, mail and phone links go to the system even from a frame, and
  // other schemes are refused and logged. Local pages depend on the window: the main window gets
  // none, and the terminal may load its own page, query included, but not brain.html in a frame.
  struct Case {
    std::string_view window;
    const char* uri;
    bool frame;
    V verdict;
    const char* address;
  } cases[] = {
      {kMainLabel, "https://app.example.com/next", false, V::Allow, ""},
      {kMainLabel, "https://ads.example/frame", true, V::Allow, ""},
      {kMainLabel, "about:blank", true, V::Allow, ""},
      {kMainLabel, "mailto:someone@example.com", false, V::OpenOutside, "mailto:someone@example.com"},
      {kMainLabel, "file:///C:/Windows/System32/calc.exe", false, V::CancelLog, ""},
      {kMainLabel, "ms-settings:privacy", false, V::CancelLog, ""},
      {kMainLabel, "javascript:alert(1)", false, V::CancelLog, ""},
      {kMainLabel, "orvaneos://localhost/terminal.html", false, V::CancelLog, ""},
      {kMainLabel, "orvaneos://localhost/terminal.html", true, V::CancelLog, ""},
      {kTerminalLabel, "orvaneos://localhost/terminal.html?recovered", false, V::Allow, ""},
      {kTerminalLabel, "orvaneos://localhost/brain.html", true, V::CancelLog, ""},
      {kBrainLabel, "https://example.com/", false, V::Allow, ""},
      {kBrainLabel, "tel:+15551234", true, V::OpenOutside, "tel:+15551234"},
  };
  for (const Case& c : cases) {
    // The last argument says whether the navigation is a redirect; here none is.
    const NavigationDecision got = decide_navigation(row(c.window), c.uri, c.frame, false);
    EXPECT_EQ(got.verdict, c.verdict) << c.window << " " << c.uri << " frame " << c.frame;
    EXPECT_EQ(got.address, c.address) << c.uri;
    // App windows leave this empty in each row; it is the browsing view's way of passing refused
    // addresses to its policy.
    EXPECT_EQ(got.policy_check, "") << c.uri;
    // Handing an address to the system is logged as well as a refusal; an allowed navigation alone
    // leaves no log line.
    EXPECT_EQ(got.log.empty(), c.verdict == V::Allow) << c.uri << ": " << got.log;
  }
  const NavigationDecision redirect = decide_navigation(row(kMainLabel), "file:///etc/passwd", false, true);
  EXPECT_EQ(redirect.log, "main: refused redirect to 'file:///etc/passwd'");
}

TEST(Navigation, TheBrowsingViewTakesWebPagesAndTellsThePolicyOfEveryRefusal) {
  using V = NavigationVerdict;
  // Web pages may load anywhere in this view, but about:, data: and blob: addresses only inside a
  // frame. The same "about:blank" is therefore allowed with the frame flag and cancelled without
  // it. Local pages are refused in both positions.
  struct Case {
    const char* uri;
    bool frame;
    V verdict;
  } cases[] = {
      {"https://example.com/", false, V::Allow},
      {"http://example.com/", true, V::Allow},
      {"about:blank", true, V::Allow},
      {"data:text/html,hi", true, V::Allow},
      {"blob:https://example.com/1", true, V::Allow},
      {"about:blank", false, V::Cancel},
      {"data:text/html,hi", false, V::Cancel},
      {"blob:https://example.com/1", false, V::Cancel},
      {"orvaneos://localhost/index.html", false, V::Cancel},
      {"orvaneos://localhost/index.html", true, V::Cancel},
      {"file:///C:/", true, V::Cancel},
      {"mailto:a@b.c", false, V::Cancel},
  };
  for (const Case& c : cases) {
    // The frame flag is passed as the redirect flag too, so the framed rows also show that a
    // redirect is judged by the same rules.
    const NavigationDecision got = decide_navigation(row(kBrowserViewLabel), c.uri, c.frame, c.frame);
    EXPECT_EQ(got.verdict, c.verdict) << c.uri << " frame " << c.frame;
    // Allowed addresses reach the policy once committed; refused ones now.
    EXPECT_EQ(got.policy_check, c.verdict == V::Allow ? "" : c.uri) << c.uri;
  }
}

TEST(NewWindow, NoWindowEverOpens) {
  using V = NavigationVerdict;
  // An app window sends web and mail links outside, while the browsing view loads a web popup in
  // itself. Refusals differ too: the app window logs them, the view reports the address to its
  // policy. An empty address is cancelled in both with nothing reported.
  struct Case {
    std::string_view window;
    const char* uri;
    V verdict;
    // The address handed on is the parsed form, not the text received: the space in "a b" becomes
    // "%20".
    const char* address;
    const char* policy_check;
  } cases[] = {
      {kMainLabel, "https://docs.example.com/a b", V::OpenOutside, "https://docs.example.com/a%20b", ""},
      {kMainLabel, "mailto:x@example.com", V::OpenOutside, "mailto:x@example.com", ""},
      {kMainLabel, "about:blank", V::CancelLog, "", ""},
      {kMainLabel, "orvaneos://localhost/terminal.html", V::CancelLog, "", ""},
      {kMainLabel, "", V::Cancel, "", ""},
      {kPimLocalLabel, "file:///C:/x", V::CancelLog, "", ""},
      {kBrowserViewLabel, "https://example.com/popup", V::LoadInView, "https://example.com/popup", ""},
      {kBrowserViewLabel, "javascript:alert(1)", V::Cancel, "", "javascript:alert(1)"},
      {kBrowserViewLabel, "about:blank", V::Cancel, "", "about:blank"},
      {kBrowserViewLabel, "", V::Cancel, "", ""},
  };
  for (const Case& c : cases) {
    const NavigationDecision got = decide_new_window(row(c.window), c.uri);
    EXPECT_EQ(got.verdict, c.verdict) << c.window << " " << c.uri;
    EXPECT_EQ(got.address, c.address) << c.uri;
    EXPECT_EQ(got.policy_check, c.policy_check) << c.uri;
  }
}

// The decision looks at the window first: the other windows tried here are cancelled even with an
// ordinary file name. For the main window only the last part of the proposed path is kept, so the
// folders and the ".." before "report.pdf" have no influence on where the file goes.
TEST(Download, OnlyTheOperatorAppSavesAndUnderASafeName) {
  for (std::string_view other : {kBrowserViewLabel, kPimLocalLabel, kTerminalLabel}) {
    EXPECT_TRUE(decide_download(row(other), "C:\\Users\\me\\Downloads\\report.pdf").cancel) << other;
  }
  const DownloadDecision saved = decide_download(row(kMainLabel), "C:\\Users\\me\\Downloads\\..\\report.pdf");
  EXPECT_FALSE(saved.cancel);
  EXPECT_EQ(saved.file_name, "report.pdf");
  // A path that ends in a separator leaves no name, and "download" stands in, so the caller does
  // not get an empty file name.
  EXPECT_EQ(decide_download(row(kMainLabel), "C:\\Users\\me\\Downloads\\").file_name, "download");
}

// ---- failed navigations -----------------------------------------------------------

TEST(FailedLoad, EachStatusShowsWhatLinuxShowsForTheSameFailure) {
  // The table sorts statuses into three outcomes: a problem text alone, a problem with one
  // certificate reason, or nothing shown, as for a cancelled load or a request for credentials.
  // The number 99 belongs to no enumerator and must end in the general "could not be reached"
  // text.
  struct Case {
    WebErrorStatus status;
    const char* problem;  // part of it; nullptr: nothing is shown
    const char* reason;   // part of the first certificate reason; nullptr: no certificate
  } cases[] = {
      {WebErrorStatus::CannotConnect, "refused the connection", nullptr},
      {WebErrorStatus::HostNameNotResolved, "name could not be found", nullptr},
      {WebErrorStatus::ServerUnreachable, "no network path", nullptr},
      {WebErrorStatus::Disconnected, "no network path", nullptr},
      {WebErrorStatus::Timeout, "took too long", nullptr},
      {WebErrorStatus::ConnectionReset, "connection to the app's server failed", nullptr},
      {WebErrorStatus::ConnectionAborted, "connection to the app's server failed", nullptr},
      {WebErrorStatus::ErrorHttpInvalidServerResponse, "connection to the app's server failed", nullptr},
      {WebErrorStatus::RedirectFailed, "connection to the app's server failed", nullptr},
      {WebErrorStatus::ClientCertificateContainsErrors, "secure connection", nullptr},
      {WebErrorStatus::Unknown, "could not be reached", nullptr},
      {WebErrorStatus::UnexpectedError, "could not be reached", nullptr},
      {static_cast<WebErrorStatus>(99), "could not be reached", nullptr},
      {WebErrorStatus::CertificateCommonNameIsIncorrect, "can't be trusted", "than app.example.com."},
      {WebErrorStatus::CertificateExpired, "can't be trusted", "Expired"},
      {WebErrorStatus::CertificateRevoked, "can't be trusted", "Revoked"},
      {WebErrorStatus::CertificateIsInvalid, "can't be trusted", "Invalid certificate"},
      {WebErrorStatus::OperationCanceled, nullptr, nullptr},
      {WebErrorStatus::ValidAuthenticationCredentialsRequired, nullptr, nullptr},
      {WebErrorStatus::ValidProxyAuthenticationRequired, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const int status = static_cast<int>(c.status);
    // The flag is false here, so the 30 seconds must leave no trace in the result. The address
    // supplies the host for the certificate text: "app.example.com" appears there without the port
    // 8443.
    const auto got = failed_load(status, "https://app.example.com:8443/", false, seconds(30));
    // An empty result must be left here, because the checks below read through it.
    if (!c.problem) {
      EXPECT_FALSE(got) << status;
      continue;
    }
    ASSERT_TRUE(got) << status;
    EXPECT_NE(got->problem.find(c.problem), std::string::npos) << status << ": " << got->problem;
    EXPECT_EQ(got->detail, web_error_name(status));
    if (c.reason) {
      // This has to stop the test when the count is wrong, since the next line reads the first
      // element.
      ASSERT_EQ(got->certificate_reasons.size(), 1u) << status;
      EXPECT_NE(got->certificate_reasons[0].find(c.reason), std::string::npos) << got->certificate_reasons[0];
    } else {
      EXPECT_TRUE(got->certificate_reasons.empty()) << status;
    }
  }
}

// A load given up for lack of an answer arrives with the same status as any other cancel, which
// normally shows nothing. The flag is what tells them apart: when true, the problem becomes the
// time-out text and the waiting time goes into the detail.
TEST(FailedLoad, ACancelForWantOfAnAnswerSaysSo) {
  const auto late =
      failed_load(static_cast<int>(WebErrorStatus::OperationCanceled), "http://127.0.0.1:47817/", true, seconds(30));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->problem, load_problem_text(LoadProblem::TimedOut));
  EXPECT_EQ(late->detail, "no answer within 30 s");
  EXPECT_EQ(web_error_name(13), "HOST_NAME_NOT_RESOLVED");
  // A number without a name is printed as it came, so the detail never ends up empty for a status
  // this code does not know.
  EXPECT_EQ(web_error_name(-1), "web error -1");
}

// ---- processes of the engine that end ------------------------------------------

TEST(ProcessFailure, OnlyTheEndOfThePagesProcessesTouchesTheWindow) {
  using A = ProcessAction;
  // The kind of process picks the action and the reason picks the page's end, independently of
  // each other: a crashed GPU process is ignored but still gives PageEnd::Crashed. Losing the
  // render process ends the page, and losing the browser process calls for a new view, since views
  // cannot outlive it. Code must therefore check `action` before it acts on `end`.
  struct Case {
    ProcessFailedKind kind;
    ProcessFailedReason reason;
    A action;
    PageEnd end;
  } cases[] = {
      {ProcessFailedKind::RenderProcessExited, ProcessFailedReason::Crashed, A::PageEnded, PageEnd::Crashed},
      {ProcessFailedKind::RenderProcessExited, ProcessFailedReason::OutOfMemory, A::PageEnded, PageEnd::OutOfMemory},
      {ProcessFailedKind::RenderProcessExited, ProcessFailedReason::Terminated, A::PageEnded, PageEnd::EndedByProgram},
      {ProcessFailedKind::RenderProcessExited, ProcessFailedReason::LaunchFailed, A::PageEnded, PageEnd::FailedToStart},
      {ProcessFailedKind::BrowserProcessExited, ProcessFailedReason::Unexpected, A::Recreate, PageEnd::Ended},
      {ProcessFailedKind::BrowserProcessExited, ProcessFailedReason::ProfileDeleted, A::Recreate, PageEnd::Ended},
      {ProcessFailedKind::RenderProcessUnresponsive, ProcessFailedReason::Unresponsive, A::Ignore,
       PageEnd::Unresponsive},
      {ProcessFailedKind::FrameRenderProcessExited, ProcessFailedReason::Crashed, A::Ignore, PageEnd::Crashed},
      {ProcessFailedKind::GpuProcessExited, ProcessFailedReason::Crashed, A::Ignore, PageEnd::Crashed},
      {ProcessFailedKind::UtilityProcessExited, ProcessFailedReason::Crashed, A::Ignore, PageEnd::Crashed},
      {ProcessFailedKind::SandboxHelperProcessExited, ProcessFailedReason::Unexpected, A::Ignore, PageEnd::Ended},
      {ProcessFailedKind::PpapiPluginProcessExited, ProcessFailedReason::Crashed, A::Ignore, PageEnd::Crashed},
      {ProcessFailedKind::UnknownProcessExited, ProcessFailedReason::Crashed, A::Ignore, PageEnd::Crashed},
      {static_cast<ProcessFailedKind>(42), static_cast<ProcessFailedReason>(42), A::Ignore, PageEnd::Ended},
  };
  for (const Case& c : cases) {
    // Kind and reason are passed as plain numbers, as the engine reports them. The pair of 42s
    // stands for values added to the engine later: they must give Ignore and the general Ended.
    const ProcessFailure got = process_failure(static_cast<int>(c.kind), static_cast<int>(c.reason));
    EXPECT_EQ(got.action, c.action) << got.log;
    EXPECT_EQ(got.end, c.end) << got.log;
  }
  // The log keeps the raw numbers beside the words, so a kind or reason without a text of its own
  // can still be identified.
  EXPECT_EQ(process_failure(1, 3).log, "the render process crashed (kind 1, reason 3)");
}

}  // namespace
}  // namespace orv::webview2
