# cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P text_resource.cmake
# Writes a C++ source defining `std::string_view orv::resources::NAME()` with
# the bytes of IN. The output is only touched when it changes.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
math(EXPR size "${len} / 2")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}. Do not edit.\n#include <string_view>\nnamespace orv::resources {\n"
  "namespace { const unsigned char k${NAME}[] = {${bytes} 0}; }\n"
  "std::string_view ${NAME}() { return {reinterpret_cast<const char*>(k${NAME}), ${size}}; }\n"
  "}  // namespace orv::resources\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
