# Shared CMake helpers.

# Warnings for our own targets; -Werror only when we are the top-level project.
function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PROJECT_IS_TOP_LEVEL)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# orvane_layer(target folder SOURCES file... [HEADERS file...] [DEPENDS target...]):
# the static library of one folder of src/. Its headers are reached as
# "<folder>/x.h", and only by targets that link it: its include root holds a
# link to its own folder and nothing else, so a layer that includes the header
# of a layer it does not depend on (a higher one) does not build. With
# HEADERS the root holds links to those headers alone: for a library that is
# one part of its folder (the rest needs what its users do not have), or for a
# folder whose subfolders are layers of their own.
function(orvane_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;HEADERS;DEPENDS")
  set(_root ${PROJECT_BINARY_DIR}/include/${target})
  set(_link ${_root}/${folder})
  # What an earlier configure made (a link to the folder, or a folder of
  # links) goes first; removing either never touches the sources.
  if(IS_SYMLINK ${_link})
    file(REMOVE ${_link})
  elseif(IS_DIRECTORY ${_link})
    file(REMOVE_RECURSE ${_link})
  endif()
  if(arg_HEADERS)
    file(MAKE_DIRECTORY ${_link})
    foreach(_header ${arg_HEADERS})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${_header} ${_link}/${_header} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(_parent ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${_link} SYMBOLIC)
  endif()
  list(TRANSFORM arg_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/${folder}/)
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${_root})
  target_link_libraries(${target} PUBLIC ${arg_DEPENDS})
  orvane_warnings(${target})
endfunction()

# Refuses settings a release build must not ship with.
function(orvane_check_settings)
  if(NOT ORVANE_OPERATOR_URL MATCHES "/$")
    message(FATAL_ERROR "ORVANE_OPERATOR_URL must end in '/': ${ORVANE_OPERATOR_URL}")
  endif()
  if(NOT ORVANE_OPERATOR_URL MATCHES "^https://")
    if(ORVANE_RELEASE OR NOT ORVANE_OPERATOR_URL MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?/")
      message(FATAL_ERROR "ORVANE_OPERATOR_URL must be https (plain http only on loopback in dev builds)")
    endif()
  endif()
  if(NOT ORVANE_TOKEN_PREFIX MATCHES "^[a-z][a-z][a-z]_$")
    message(FATAL_ERROR "ORVANE_TOKEN_PREFIX must be three lower-case letters and an underscore")
  endif()
endfunction()

# add_unit_test(name SOURCES... [TEST_PROPERTIES prop value...]): one
# GoogleTest executable linked to the
# portable program (every layer below the platform back end) and the
# operating-system back end (ORVANE_OS_BACKEND: processes, pseudo terminals;
# no display), its tests discovered by CTest and labelled "unit". The Windows
# build leaves out the programs that do not build there yet
# (ORVANE_WINDOWS_PENDING_TESTS); ORVANE_UNIT_TEST_DEFINITIONS are added to
# every program's compile definitions. TEST_PROPERTIES: more properties of
# every test the program holds (a RESOURCE_LOCK where its tests share
# something of the machine, such as a registry key of the Wine prefix).
function(add_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TEST_PROPERTIES")
  if(name IN_LIST ORVANE_WINDOWS_PENDING_TESTS)
    return()
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE orvane_app ${ORVANE_OS_BACKEND} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ORVANE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ${ORVANE_UNIT_TEST_DEFINITIONS})
  orvane_warnings(${name})
  gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT 120 ${arg_TEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
endfunction()

# orvane_embed_assets(target dir [CONFIGURE_FILES name...]
#                     [MOUNT_DIR dir MOUNT_PREFIX prefix MOUNT_FILES file...]):
# every file under dir, Brotli-compressed into a generated source keyed by
# absolute path ("/index.html"); the CONFIGURE_FILES (paths under dir) first
# get the build settings filled in for their @ORVANE_...@ marks; the
# MOUNT_FILES, which lie under MOUNT_DIR and may be built by the build, are
# keyed under MOUNT_PREFIX ("/vendor/xterm.js").
function(orvane_embed_assets target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "MOUNT_DIR;MOUNT_PREFIX" "MOUNT_FILES;CONFIGURE_FILES")
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*)
  set(_roots ${dir})
  set(_configured ${CMAKE_CURRENT_BINARY_DIR}/generated/configured_pages)
  foreach(_name ${arg_CONFIGURE_FILES})
    configure_file(${dir}/${_name} ${_configured}/${_name} @ONLY)
    list(REMOVE_ITEM _files ${dir}/${_name})
    list(APPEND _files ${_configured}/${_name})
  endforeach()
  if(arg_CONFIGURE_FILES)
    list(APPEND _roots ${_configured})
  endif()
  if(arg_MOUNT_DIR)
    list(APPEND _roots "${arg_MOUNT_DIR}=${arg_MOUNT_PREFIX}")
    list(APPEND _files ${arg_MOUNT_FILES})
  endif()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/generated/assets_data.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${ORVANE_EMBED_TOOL} ${_out} ${_roots} ${_files}
    DEPENDS ${ORVANE_EMBED_TOOL} ${_files}
    COMMENT "Compressing local pages")
  add_library(${target} STATIC ${_out})
  target_link_libraries(${target} PUBLIC orvane_app)
  if(TARGET orvane_host_embed)
    add_dependencies(${target} orvane_host_embed)
  endif()
endfunction()

# orvane_text_resource(target name file): compiles file into target as
# `std::string_view orv::resources::<name>()` (declare it where it is used).
function(orvane_text_resource target name file)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/generated/resource_${name}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${_out} -DNAME=${name} -P ${PROJECT_SOURCE_DIR}/cmake/text_resource.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/text_resource.cmake
    COMMENT "Compiling in ${name}")
  # The target may live in another folder, whose build cannot see this rule:
  # a target of this folder produces the file before the target builds.
  add_custom_target(orvane_resource_${name} DEPENDS ${_out})
  add_dependencies(${target} orvane_resource_${name})
  target_sources(${target} PRIVATE ${_out})
endfunction()
