# The pages' compressor (tools/embed) in a cross build: built for the build
# machine with its own compiler, as a project of its own, since the build runs
# it. Sets ORVANE_EMBED_TOOL (the tool's file) and the target
# orvane_host_embed that makes it.
include(ExternalProject)
find_program(ORVANE_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(_dir ${PROJECT_BINARY_DIR}/host-embed)
ExternalProject_Add(
  orvane_host_embed
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/embed
  BINARY_DIR ${_dir}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${ORVANE_HOST_CXX} -DCMAKE_BUILD_TYPE=Release
  BUILD_BYPRODUCTS ${_dir}/orvane_embed
  INSTALL_COMMAND ""
  BUILD_ALWAYS OFF)
set(ORVANE_EMBED_TOOL ${_dir}/orvane_embed)
