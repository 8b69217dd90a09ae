// The options the engine's environment is made with: the browser version the
// SDK was built for, and the custom schemes (the local pages' scheme). The
// SDK's own helper for these is built on WRL's RuntimeClass, which mingw-w64
// lacks; these are plain COM objects of ours.
#pragma once

#include <string>
#include <vector>

#include "app/webview2_reports.h"
#include "platform/windows/web/com_handler.h"

namespace orv::win {

// The options for one environment; `schemes` may be empty (the browsing
// view's environment registers none).
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(
    const std::vector<webview2::SchemeRegistration>& schemes);

}  // namespace orv::win
