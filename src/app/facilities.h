// Shell facilities that pages reach through the invoke bridge besides the
// commands of the command table. Their names hold a colon, so they can never
// clash with a command name.
#pragma once

#include <string_view>

namespace orv::facility {

inline constexpr std::string_view kListen = "event:listen";
inline constexpr std::string_view kUnlisten = "event:unlisten";
inline constexpr std::string_view kEmit = "event:emit";
inline constexpr std::string_view kEmitTo = "event:emit_to";
inline constexpr std::string_view kAppName = "app:name";
inline constexpr std::string_view kAppVersion = "app:version";
inline constexpr std::string_view kAppIdentifier = "app:identifier";
inline constexpr std::string_view kWindowQuery = "window:query";
inline constexpr std::string_view kWindowControl = "window:control";
inline constexpr std::string_view kOpenDialog = "dialog:open";
// alert() and confirm() of a page shown as native message boxes.
inline constexpr std::string_view kMessageBox = "dialog:message";

}  // namespace orv::facility
