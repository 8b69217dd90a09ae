// Whether the web engine the Windows program needs is there, decided from what
// the platform's probe found: the loader library beside the program, its
// functions, and the version of the installed runtime. Portable, so that every
// outcome is tested without the runtime.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The least runtime the pinned SDK (NuGet Microsoft.Web.WebView2 1.0.2903.40)
// works with. Each Release SDK's release notes on learn.microsoft.com
// (microsoft-edge/webview2/release-notes/sdk/<version>) name the Runtime it
// needs "for full API compatibility"; the Release SDKs of this line ship with
// and ask for the Runtime of the same build (1.0.2792.45: 129.0.2792.45,
// 1.0.3065.39: 133.0.3065.39), and build 2903.40 is Runtime 131's.
inline constexpr std::string_view kMinimumWebRuntime = "131.0.2903.40";
// Where a user gets the Evergreen WebView2 Runtime.
inline constexpr std::string_view kWebRuntimeDownloadUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

// What the probe found, in the order it looks.
struct WebRuntimeProbe {
  enum class Step {
    LoaderMissing,     // no loader file in the program's folder
    LoaderUnloadable,  // the file is there and the system refused to load it
    FunctionMissing,   // the loader lacks a function we call
    QueryFailed,       // the version query returned a failure code
    Found,             // the query succeeded; `version` is what it gave
  };
  Step step = Step::LoaderMissing;
  // The loader's path (LoaderMissing, LoaderUnloadable) or the function's
  // name (FunctionMissing).
  std::string subject{};
  // The system's error text (LoaderUnloadable, QueryFailed).
  std::string error_text{};
  // The failure code (QueryFailed).
  uint32_t code = 0;
  // Found: the runtime's version string; none when the query named no runtime.
  std::optional<std::string> version{};
};

struct WebRuntimeVerdict {
  bool run = false;
  // When not running: the one text the user is shown and the log gets. When
  // running: empty, or a note for the log.
  std::string message;
};

// The failure codes the version query gives when no runtime is installed:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) and (ERROR_PATH_NOT_FOUND).
inline constexpr uint32_t kRuntimeNotFoundCode = 0x80070002;
inline constexpr uint32_t kRuntimePathNotFoundCode = 0x80070003;

WebRuntimeVerdict judge_web_runtime(const WebRuntimeProbe& probe, std::string_view product_name,
                                    std::string_view minimum = kMinimumWebRuntime);

// A runtime version: four dotted numbers ("131.0.2903.40"), fewer counting
// as zeros, maybe followed by a space and a channel name ("131.0.2903.40
// beta"). None for anything else.
using WebRuntimeVersion = std::array<uint32_t, 4>;
std::optional<WebRuntimeVersion> parse_web_runtime_version(std::string_view text);

// -1, 0 or 1 as a is older than, the same as or newer than b; none when
// either cannot be read.
std::optional<int> compare_web_runtime_versions(std::string_view a, std::string_view b);

}  // namespace orv
