// Whether the Windows program starts, from what its web-runtime probe found,
// and the one text the user reads when it does not.
#include "app/web_runtime.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using Step = WebRuntimeProbe::Step;

// A version is one to four dotted numbers, the ones left out count as zero, and a single space
// with one channel word may follow and is dropped. A text that breaks this gives no version at
// all, not the part that could be read. Numbers must fit 32 bits: 4294967295 is read, while
// 4294967296 is refused instead of wrapping round to 0.
TEST(WebRuntimeVersion, ReadsDottedNumbersWithAChannel) {
  struct Case {
    const char* text;
    std::optional<WebRuntimeVersion> want;
  };
  // Many refused rows sit one character away from an accepted one. "131.0.2903.40 " has the space
  // without a channel word, "131.0.2903." has a dot without its number, and "131.0-beta" joins the
  // channel with the wrong character.
  const Case cases[] = {
      {"131.0.2903.40", WebRuntimeVersion{131, 0, 2903, 40}},
      {"131.0.2903.40 beta", WebRuntimeVersion{131, 0, 2903, 40}},
      {"132.0.2957.11 canary", WebRuntimeVersion{132, 0, 2957, 11}},
      {"131", WebRuntimeVersion{131, 0, 0, 0}},
      {"131.0.2903", WebRuntimeVersion{131, 0, 2903, 0}},
      {"4294967295.0.0.0", WebRuntimeVersion{4294967295u, 0, 0, 0}},
      {"", std::nullopt},
      {" beta", std::nullopt},
      {"131.0.2903.40 ", std::nullopt},
      {"131.0.2903.40  beta", std::nullopt},
      {"131.0.2903.40 beta 2", std::nullopt},
      {"131.0.2903.40.1", std::nullopt},
      {"131..2903.40", std::nullopt},
      {"131.0.2903.", std::nullopt},
      {".131", std::nullopt},
      {"v131.0", std::nullopt},
      {"131.0-beta", std::nullopt},
      {"-1.0.0.0", std::nullopt},
      {"4294967296.0.0.0", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // The quotes in the failure text make the empty string and the trailing spaces visible.
  for (const Case& c : cases) EXPECT_EQ(parse_web_runtime_version(c.text), c.want) << '"' << c.text << '"';
}

// The result is the sign of the first difference from the left. The channel word takes no part, so
// a beta equals the plain version with the same numbers, and "131.0.2903" equals "131.0.2903.0"
// but is older than "131.0.2903.1".
TEST(WebRuntimeVersion, ComparesNumberByNumberNotAsText) {
  struct Case {
    const char* a;
    const char* b;
    // An empty result means that one side could not be read. It has to stay distinct from 0, or
    // "junk" would count as equal to the version beside it.
    std::optional<int> want;
  };
  const Case cases[] = {
      {"131.0.2903.40", "131.0.2903.40", 0},   {"131.0.2903.40 beta", "131.0.2903.40", 0},
      {"131.0.2903.9", "131.0.2903.40", -1},  // as text "9" > "4"
      {"99.0.0.0", "131.0.2903.40", -1},      // as text "99" > "131"
      {"131.0.10000.0", "131.0.2903.40", 1},  // as text "1" < "2"
      {"132.0.0.0", "131.0.2903.40", 1},       {"131.0.2903", "131.0.2903.0", 0},
      {"131.0.2903", "131.0.2903.1", -1},      {"131.0.2903.41 dev", "131.0.2903.40", 1},
      {"junk", "131.0.2903.40", std::nullopt}, {"131.0.2903.40", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_web_runtime_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// The limit is inclusive: 131.0.2903.40 itself runs. The verdict carries a message even when the
// program may start, so a caller must decide by `run` and not by whether there is a text.
TEST(WebRuntimeVerdict, RunsWithTheMinimumOrANewerRuntime) {
  for (const char* version : {"131.0.2903.40", "131.0.2903.40 beta", "131.0.2903.41", "140.0.3485.44 canary"}) {
    const WebRuntimeVerdict verdict = judge_web_runtime({.step = Step::Found, .version = version}, "OrvaneOS");
    EXPECT_TRUE(verdict.run) << version;
    // The message holds the text as the probe gave it, channel word included, not one rebuilt from
    // the parsed numbers.
    EXPECT_NE(verdict.message.find(version), std::string::npos) << verdict.message;
  }
  // A version it cannot read is still a runtime: the program goes on, and
  // the log says what the probe read.
  const WebRuntimeVerdict odd = judge_web_runtime({.step = Step::Found, .version = "131.0.2903.40-x"}, "OrvaneOS");
  // The "-x" ending makes the version unreadable, so it has no order against the minimum. That
  // must not be taken for "older", which would refuse the start.
  EXPECT_TRUE(odd.run);
  EXPECT_NE(odd.message.find("131.0.2903.40-x"), std::string::npos) << odd.message;
}

// Messages are compared whole, because the text is what the user acts on. Damage to the program's
// own files leads to "Reinstall OrvaneOS", while an absent or old runtime leads to the runtime's
// download page.
TEST(WebRuntimeVerdict, EachRefusalSaysWhatIsMissingAndWhereToGetIt) {
  const std::string install =
      "Install the Evergreen WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/ and start "
      "OrvaneOS again.";
  const std::string not_installed =
      "OrvaneOS needs the Microsoft Edge WebView2 Runtime, which is not installed. " + install;
  struct Case {
    const char* name;
    // Each row sets just the members its step needs; the others keep their defaults. `{.step =
    // Step::Found}` thus has no version, and it must be judged like one with an empty version.
    WebRuntimeProbe probe;
    std::string want;
  };
  // The error text is fitted into the sentence. "Access is denied" gains a full stop, while a text
  // that already ends in one does not get a second. Inside the brackets the stop is left out, and
  // with no error text the colon goes too, leaving "(0x8007000E)".
  const Case cases[] = {
      {"no loader beside the program",
       {.step = Step::LoaderMissing, .subject = "C:\\Programs\\OrvaneOS\\WebView2Loader.dll"},
       "OrvaneOS cannot start: its file C:\\Programs\\OrvaneOS\\WebView2Loader.dll is missing. Reinstall OrvaneOS "
       "to restore it."},
      {"a loader the system refuses",
       {.step = Step::LoaderUnloadable,
        .subject = "C:\\P\\WebView2Loader.dll",
        .error_text = "%1 is not a valid Win32 application."},
       "OrvaneOS cannot start: its file C:\\P\\WebView2Loader.dll could not be loaded: %1 is not a valid Win32 "
       "application. Reinstall OrvaneOS to restore it."},
      {"an error text without a full stop",
       {.step = Step::LoaderUnloadable, .subject = "W.dll", .error_text = "Access is denied"},
       "OrvaneOS cannot start: its file W.dll could not be loaded: Access is denied. Reinstall OrvaneOS to restore "
       "it."},
      {"a loader without the version query",
       {.step = Step::FunctionMissing, .subject = "GetAvailableCoreWebView2BrowserVersionString"},
       "OrvaneOS cannot start: its WebView2 loader has no function GetAvailableCoreWebView2BrowserVersionString. "
       "Reinstall OrvaneOS to restore it."},
      {"the query finds no runtime (file not found)",
       {.step = Step::QueryFailed, .error_text = "File not found.", .code = 0x80070002},
       not_installed},
      {"the query finds no runtime (path not found)", {.step = Step::QueryFailed, .code = 0x80070003}, not_installed},
      {"the query succeeds and names none", {.step = Step::Found}, not_installed},
      {"the query names an empty version", {.step = Step::Found, .version = ""}, not_installed},
      {"the query fails otherwise",
       {.step = Step::QueryFailed, .error_text = "Unspecified error", .code = 0x80004005},
       "OrvaneOS cannot start: looking for the Microsoft Edge WebView2 Runtime failed (0x80004005: Unspecified "
       "error). " +
           install},
      {"a failure without a text",
       {.step = Step::QueryFailed, .code = 0x8007000E},
       "OrvaneOS cannot start: looking for the Microsoft Edge WebView2 Runtime failed (0x8007000E). " + install},
      {"a runtime older than the minimum",
       {.step = Step::Found, .version = "131.0.2903.9"},
       "OrvaneOS needs the Microsoft Edge WebView2 Runtime 131.0.2903.40 or later; this computer has 131.0.2903.9. "
       "Update the Evergreen WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/ and "
       "start OrvaneOS again."},
  };
  for (const Case& c : cases) {
    const WebRuntimeVerdict verdict = judge_web_runtime(c.probe, "OrvaneOS");
    EXPECT_FALSE(verdict.run) << c.name;
    EXPECT_EQ(verdict.message, c.want) << c.name;
  }
}

// If the constant did not parse, comparing with it would give no order, as with "junk" above, and
// the age check would have nothing to decide by. Run this after changing the minimum.
TEST(WebRuntimeVerdict, TheMinimumIsAReadableVersion) {
  EXPECT_TRUE(parse_web_runtime_version(kMinimumWebRuntime).has_value());
  // The first number decides: 130 is below 131, so the larger 9999 in third place cannot make up
  // for it.
  EXPECT_FALSE(judge_web_runtime({.step = Step::Found, .version = "130.0.9999.99"}, "OrvaneOS").run);
}

}  // namespace
}  // namespace orv
