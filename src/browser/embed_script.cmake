# cmake -DIN=page_script.js -DOUT=page_script_data.cpp -P embed_script.cmake
# Writes a source defining orv::page_script() with the bytes of IN.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; edit that file instead.\n"
  "#include \"browser/page_script.h\"\n\n"
  "namespace orv {\nnamespace {\nconst unsigned char kBytes[] = {${bytes} 0};\n}  // namespace\n\n"
  "std::string_view page_script() { return {reinterpret_cast<const char*>(kBytes), ${size}}; }\n\n"
  "}  // namespace orv\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
