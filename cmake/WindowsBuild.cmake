# The Windows build (the windows preset; cmake/toolchain-mingw-w64.cmake):
# so far the portable layers and the unit-test programs that build for
# Windows unchanged, run under Wine.
#
# Not built yet: what calls the POSIX system directly, until it goes through
# the operating-system seam. Each list shrinks as files are ported; the
# reason given is the first error mingw-w64 reports.

# Sources of src/ (relative to it) left out of their layer's library.
set(ORVANE_WINDOWS_PENDING_SOURCES
  core/fd.cpp              # poll.h
  harness/cli.cpp          # poll.h
  harness/completion.cpp   # poll.h
  harness/relay.cpp        # poll.h
)

# Unit-test programs (tests/unit/<name>.cpp) not built.
set(ORVANE_WINDOWS_PENDING_TESTS
  # tests/unit/support.h includes the Linux back end's headers (and calls
  # setenv, mkdtemp)
  app_config_test browse_page_test browse_state_test dispatch_test harness_completion_test
  harness_real_cli_test harness_status_test harness_tool_limits_test harness_turn_test json_depth_test
  log_test paths_test term_env_test update_minisign_test vault_chat_test vault_list_test
  # the Linux back end itself
  rendering_defaults_test shortcut_settings_test update_package_install_test
  # tests/fixtures/http_peer.h: BSD sockets (arpa/inet.h)
  ollama_client_test update_commands_test update_http_test
  # POSIX calls of their own
  fd_test                  # pipe
  files_test               # sys/resource.h
  harness_cli_test         # sys/wait.h
  harness_process_test     # spawn.h
  process_hygiene_test     # sys/wait.h
  term_session_test        # sys/resource.h
  vault_files_test         # sys/mount.h
  # they build, but need what the sources above define
  args_test grants_test    # harness/cli.cpp and relay.cpp, through the command table
  # they build and run, and fail under Wine: being ported
  os_error_test vault_notes_test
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

# Test programs are listed when CTest starts rather than at build time, so
# the build runs nothing under Wine and builds where Wine cannot run.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The installer (packaging/windows) and its tests under Wine (tests/installer).
# ORVANE_INSTALLER_PROGRAM is the target of the program it installs: the
# installer tests' stand-in (tests/fixtures/windows) until the program builds
# for Windows; then its own target.
set(ORVANE_INSTALLER_PROGRAM orvane_installed_app_fixture)
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/fixtures/windows ${PROJECT_BINARY_DIR}/tests/fixtures/windows)
add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/windows ${PROJECT_BINARY_DIR}/packaging/windows)
if(ORVANE_INSTALLER_PROGRAM STREQUAL "orvane_installed_app_fixture")
  message(STATUS "Windows installer: holds the installer tests' stand-in until the program builds for Windows")
endif()
if(ORVANE_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/installer ${PROJECT_BINARY_DIR}/tests/installer)
endif()
