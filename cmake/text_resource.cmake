# cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P text_resource.cmake
# Writes a C++ source defining `std::string_view orv::resources::NAME()` with
# the bytes of IN.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
math(EXPR size "${len} / 2")
file(WRITE "${OUT}" "// Generated from ${IN}. Do not edit.\n#include <string_view>\nnamespace orv::resources {\nnamespace { const unsigned char k${NAME}[] = {${bytes} 0}; }\nstd::string_view ${NAME}() { return {reinterpret_cast<const char*>(k${NAME}), ${size}}; }\n}  // namespace orv::resources\n")
