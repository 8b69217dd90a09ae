# Read after CMake's own settings for mingw-w64 (the toolchain's
# CMAKE_USER_MAKE_RULES_OVERRIDE), which would prefer a DLL's import library
# (libz.dll.a) to the static library beside it (libz.a): libraries found by
# name are static archives, so an .exe needs no DLL beside it. The system's
# import libraries (libws2_32.a) end in .a too.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
