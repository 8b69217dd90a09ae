# Checked builds. ORVANE_SANITIZE: every target of the build with AddressSanitizer
# and UndefinedBehaviorSanitizer; the first report ends the program. ORVANE_FUZZ
# (clang only): the same, plus coverage for libFuzzer, and the fuzz targets of
# tests/fuzz.
option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVANE_FUZZ "Build the libFuzzer targets (clang; implies the sanitizers)" OFF)

set(_orvane_san address,undefined)
if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14)")
  endif()
  set(_orvane_san fuzzer-no-link,address,undefined)
endif()
if(ORVANE_SANITIZE OR ORVANE_FUZZ)
  add_compile_options(-fsanitize=${_orvane_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis over instrumented code warns of uninitialised reads
  # that are not there (std::regex, std::function moves); the plain build
  # keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
