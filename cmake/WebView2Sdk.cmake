# The WebView2 SDK of the Windows build (included by cmake/WindowsBuild.cmake):
# the NuGet package Microsoft.Web.WebView2 that tools/windows/fetch-webview2.sh
# fetches and checks, given as -DORVANE_WEBVIEW2_DIR=<the folder it prints>.
#
# With it:
#   orvane_webview2               INTERFACE target: the package's headers
#                                 (WebView2.h), as system headers, and the
#                                 build tree's forwarding EventToken.h
#   ORVANE_WEBVIEW2_FOUND         ON
#   ORVANE_WEBVIEW2_VERSION       the package's version
#   ORVANE_WEBVIEW2_LOADER_DLL    the x64 WebView2Loader.dll
#   orvane_copy_webview2_loader(<target>)
#                                 puts the DLL beside that program when it is built
# Without it (no folder given, or not the pinned package), ORVANE_WEBVIEW2_FOUND
# is OFF and configure says that the web-view host is not built, and why.

set(ORVANE_WEBVIEW2_DIR "" CACHE PATH "The WebView2 SDK package folder that tools/windows/fetch-webview2.sh prints")

# The pinned version: the exact version the restore project asks for.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/windows/webview2/webview2.proj _orvane_webview2_pin
     REGEX "<PackageDownload Include=\"Microsoft\\.Web\\.WebView2\" Version=\"\\[[0-9.]+\\]\"")
string(REGEX REPLACE ".*Version=\"\\[([0-9.]+)\\]\".*" "\\1" ORVANE_WEBVIEW2_PINNED_VERSION "${_orvane_webview2_pin}")
if(NOT ORVANE_WEBVIEW2_PINNED_VERSION MATCHES "^[0-9]+(\\.[0-9]+)+$")
  message(FATAL_ERROR "packaging/windows/webview2/webview2.proj names no exact version of Microsoft.Web.WebView2")
endif()

set(ORVANE_WEBVIEW2_FOUND OFF)
set(ORVANE_WEBVIEW2_VERSION)
set(ORVANE_WEBVIEW2_LOADER_DLL)
set(_orvane_webview2_why)
set(_orvane_webview2_nuspec ${ORVANE_WEBVIEW2_DIR}/microsoft.web.webview2.nuspec)
if(NOT ORVANE_WEBVIEW2_DIR)
  string(CONCAT _orvane_webview2_why "no WebView2 SDK: configure with -DORVANE_WEBVIEW2_DIR=<the folder that "
                                     "tools/windows/fetch-webview2.sh prints, which needs dotnet>")
elseif(NOT EXISTS ${_orvane_webview2_nuspec})
  set(_orvane_webview2_why "${ORVANE_WEBVIEW2_DIR} is no Microsoft.Web.WebView2 package folder")
else()
  file(STRINGS ${_orvane_webview2_nuspec} _orvane_webview2_line REGEX "<version>[^<]+</version>" LIMIT_COUNT 1)
  string(REGEX REPLACE ".*<version>([^<]+)</version>.*" "\\1" ORVANE_WEBVIEW2_VERSION "${_orvane_webview2_line}")
  if(NOT ORVANE_WEBVIEW2_VERSION STREQUAL ORVANE_WEBVIEW2_PINNED_VERSION)
    string(CONCAT _orvane_webview2_why "the WebView2 SDK in ${ORVANE_WEBVIEW2_DIR} is version "
                                       "'${ORVANE_WEBVIEW2_VERSION}', not ${ORVANE_WEBVIEW2_PINNED_VERSION} as pinned")
  elseif(NOT EXISTS ${ORVANE_WEBVIEW2_DIR}/build/native/include/WebView2.h)
    set(_orvane_webview2_why "the WebView2 SDK in ${ORVANE_WEBVIEW2_DIR} has no build/native/include/WebView2.h")
  elseif(NOT EXISTS ${ORVANE_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll)
    set(_orvane_webview2_why "the WebView2 SDK in ${ORVANE_WEBVIEW2_DIR} has no build/native/x64/WebView2Loader.dll")
  endif()
endif()

if(_orvane_webview2_why)
  message(WARNING "Windows web-view host: NOT BUILT (${_orvane_webview2_why})")
else()
  set(ORVANE_WEBVIEW2_FOUND ON)
  set(ORVANE_WEBVIEW2_LOADER_DLL ${ORVANE_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll)
  # WebView2.h includes <EventToken.h>; mingw-w64 ships it as eventtoken.h,
  # and the build machine's file names are case-sensitive.
  set(_orvane_webview2_compat ${PROJECT_BINARY_DIR}/webview2-compat)
  file(CONFIGURE OUTPUT ${_orvane_webview2_compat}/EventToken.h CONTENT "#include <eventtoken.h>\n")
  add_library(orvane_webview2 INTERFACE)
  # As system headers: the SDK's own code is not held to our warnings.
  target_include_directories(orvane_webview2 SYSTEM INTERFACE ${ORVANE_WEBVIEW2_DIR}/build/native/include
                                                              ${_orvane_webview2_compat})
  message(STATUS "Windows web-view host: WebView2 SDK ${ORVANE_WEBVIEW2_VERSION} (${ORVANE_WEBVIEW2_DIR})")
endif()

# orvane_copy_webview2_loader(<target>): WebView2Loader.dll beside the
# target's file, copied after each build of it. Only with the SDK.
function(orvane_copy_webview2_loader target)
  if(NOT ORVANE_WEBVIEW2_FOUND)
    message(FATAL_ERROR "orvane_copy_webview2_loader(${target}) needs the WebView2 SDK (ORVANE_WEBVIEW2_FOUND)")
  endif()
  add_custom_command(
    TARGET ${target}
    POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORVANE_WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
