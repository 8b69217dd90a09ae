// Page requests: native code calls a function of the page script in the
// browsing view with a fresh nonce and waits for the page to answer through
// browse_report with the same nonce.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "browser/browse_state.h"
#include "core/executor.h"
#include "core/json.h"
#include "core/result.h"
#include "lib/window_host.h"
#include "lib/window_table.h"

namespace orv {

inline constexpr std::string_view kPageSilent = "The page didn't respond (it may still be loading).";

// 128 bits from the system's secure random source, as 32 lower-case hex
// digits: no page can guess the nonce of a request it was not asked. Any thread.
std::string make_nonce();

// "window.N && window.N(<nonce as JSON>" + extra + ")"; extra is "" or starts with ", ".
std::string page_call_text(std::string_view function, std::string_view nonce, std::string_view extra);

// Worker threads only: evaluates the call in the view through the UI thread
// and waits up to `limit` for the report. Fails with the shell's text when it
// cannot evaluate, or with kPageSilent when no report comes in time or a newer
// request took the slot.
Result<Json> page_request(BrowseState& state, UiExecutor& ui, WindowHost& windows, std::string_view function,
                          std::string_view extra, std::chrono::milliseconds limit);

// Hands a report to the waiting request when it comes from the origin of the
// document the view's main frame has committed (view_origin) and its nonce
// matches; anything else is dropped, so a frame of another site (an ad) cannot
// answer for the page. `reporter_origin` is the engine's origin of the
// reporting document. Any thread.
void deliver_report(BrowseState& state, std::string_view reporter_origin, const Json& payload);

}  // namespace orv
