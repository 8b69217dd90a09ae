# The Windows build (the windows preset; cmake/toolchain-mingw-w64.cmake):
# so far the portable layers and the unit-test programs that build for
# Windows unchanged, run under Wine.
#
# Not built yet: what calls the POSIX system directly, until it goes through
# the operating-system seam. Each list shrinks as files are ported; the
# reason given is the first error mingw-w64 reports.
#
# Unit tests of the Windows back end alone, and of what Windows' own programs
# (cmd, the registry) do with ours, live in tests/unit/windows: only this
# build has them.

# Sources of src/ (relative to it) left out of their layer's library (none
# now: every portable source goes through the seam).
set(ORVANE_WINDOWS_PENDING_SOURCES)

# Unit-test programs (tests/unit/<name>.cpp) not built.
set(ORVANE_WINDOWS_PENDING_TESTS
  # the Linux back end itself
  rendering_defaults_test update_package_install_test
  # POSIX calls of their own
  fd_test                  # pipe (POSIX descriptors: the POSIX back end's own)
  harness_process_test     # spawn.h (the POSIX back end's own tree kill; Windows' job objects: tests/unit/windows)
  term_session_test        # sys/resource.h (POSIX pseudo terminals; the pseudo console: tests/unit/windows)
)

foreach(_entry ${ORVANE_WINDOWS_PENDING_SOURCES})
  set(_layer)
  foreach(_target orvane_core orvane_lib orvane_harness orvane_ollama orvane_vault orvane_term orvane_browser
                  orvane_update orvane_app)
    get_target_property(_sources ${_target} SOURCES)
    if("${PROJECT_SOURCE_DIR}/src/${_entry}" IN_LIST _sources)
      set(_layer ${_target})
      list(REMOVE_ITEM _sources "${PROJECT_SOURCE_DIR}/src/${_entry}")
      set_property(TARGET ${_target} PROPERTY SOURCES ${_sources})
    endif()
  endforeach()
  if(NOT _layer)
    message(FATAL_ERROR "cmake/WindowsBuild.cmake: ${_entry} is in no layer's sources")
  endif()
endforeach()
list(LENGTH ORVANE_WINDOWS_PENDING_SOURCES _pending_sources)
list(LENGTH ORVANE_WINDOWS_PENDING_TESTS _pending_tests)
message(STATUS "Windows build: ${_pending_sources} sources and ${_pending_tests} unit-test programs "
               "left out until ported (cmake/WindowsBuild.cmake)")

# What the unit tests run against of the operating system: the Windows
# process launcher (tests/unit/support_windows.h).
set(ORVANE_OS_BACKEND orvane_windows_process)

# The tests' keys and signatures come from the real minisign tool
# (tests/fixtures/minisign_tool.h): the build machine's own, which Wine
# starts as a program of the machine.
find_program(ORVANE_HOST_MINISIGN minisign)
if(ORVANE_HOST_MINISIGN)
  set(ORVANE_UNIT_TEST_DEFINITIONS "ORVANE_HOST_MINISIGN=\"${ORVANE_HOST_MINISIGN}\"")
endif()

# Test programs are listed when CTest starts rather than at build time, so
# the build runs nothing under Wine and builds where Wine cannot run.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The installer (packaging/windows) and its tests under Wine (tests/installer).
# ORVANE_INSTALLER_PROGRAM is the target of the program it installs: the
# program, which needs the WebView2 SDK, else the installer tests' stand-in
# (tests/fixtures/windows), which they install whatever it is.
if(TARGET orvaneos)
  set(ORVANE_INSTALLER_PROGRAM orvaneos)
else()
  set(ORVANE_INSTALLER_PROGRAM orvane_installed_app_fixture)
  message(STATUS "Windows installer: holds the installer tests' stand-in (no WebView2 SDK, no program)")
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/fixtures/windows ${PROJECT_BINARY_DIR}/tests/fixtures/windows)
add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/windows ${PROJECT_BINARY_DIR}/packaging/windows)
if(ORVANE_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/installer ${PROJECT_BINARY_DIR}/tests/installer)
  # The program itself under Wine (tests/windows).
  if(TARGET orvaneos)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${PROJECT_BINARY_DIR}/tests/windows)
  endif()
endif()

# The release test's reader of update manifests (tests/release), whatever the
# configuration: built only when asked (the release test builds it in the
# release's Windows build and runs it under Wine).
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/release ${PROJECT_BINARY_DIR}/tests/release EXCLUDE_FROM_ALL)

