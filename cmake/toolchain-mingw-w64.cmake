# Cross-builds for 64-bit Windows with mingw-w64 (GCC with POSIX threads) and
# runs what it builds under Wine.
#
# ORVANE_WINDOWS_LIBS (a cache variable, or the environment variable of that
# name) is the prefix that tools/windows/build-libs.sh fills with the
# libraries cross-built for Windows. Executables link statically: a test
# program or the program is one .exe that needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_orvane_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_orvane_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_orvane_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_orvane_host}-windres)

if(NOT ORVANE_WINDOWS_LIBS AND DEFINED ENV{ORVANE_WINDOWS_LIBS})
  set(ORVANE_WINDOWS_LIBS "$ENV{ORVANE_WINDOWS_LIBS}")
endif()
set(ORVANE_WINDOWS_LIBS "${ORVANE_WINDOWS_LIBS}" CACHE PATH "Prefix of the libraries cross-built for Windows")
if(NOT ORVANE_WINDOWS_LIBS)
  message(FATAL_ERROR "The Windows build needs the libraries cross-built by tools/windows/build-libs.sh: "
                      "configure with -DORVANE_WINDOWS_LIBS=<the folder it prints>")
endif()

# Headers, libraries and CMake packages come from the mingw-w64 tree and the
# library prefix only, never from the build machine's /usr; programs
# (pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_orvane_host} ${ORVANE_WINDOWS_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's .pc files, and --static adds what a
# static library needs of others (Libs.private: ws2_32, bcrypt, brotlicommon).
# The compiler checks (try_compile) read this file again and get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WINDOWS_LIBS)
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WINDOWS_LIBS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake)

# A build tree given another library folder (newer versions) finds the
# libraries anew instead of keeping the paths found in the old one.
if(NOT CMAKE_IN_TRY_COMPILE AND DEFINED CACHE{_ORVANE_WINDOWS_LIBS_FOUND}
   AND NOT "$CACHE{_ORVANE_WINDOWS_LIBS_FOUND}" STREQUAL "${ORVANE_WINDOWS_LIBS}")
  get_cmake_property(_orvane_cached CACHE_VARIABLES)
  foreach(_var ${_orvane_cached})
    if(_var MATCHES "^(pkgcfg_lib_|__pkg_config_)|^(GTest|nlohmann_json)_DIR$")
      unset(${_var} CACHE)
    endif()
  endforeach()
endif()
if(NOT CMAKE_IN_TRY_COMPILE)
  set(_ORVANE_WINDOWS_LIBS_FOUND "${ORVANE_WINDOWS_LIBS}" CACHE INTERNAL "")
endif()

# CTest, and gtest_discover_tests when it lists a test program's tests, start
# the .exe files through Wine, in the Wine prefix of the build tree
# (tools/windows/wine-env.sh).
get_filename_component(_orvane_wine_env ${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine-env.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_orvane_wine_env} run ${CMAKE_BINARY_DIR})
