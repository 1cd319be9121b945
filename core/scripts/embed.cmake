# Turns one Lua source file into a C++ file holding its bytes:
#   cmake -DIN=<file.lua> -DOUT=<file.cpp> -DNAME=<identifier> -P embed.cmake
# defines TR50::kLuaChunk_<NAME> (NUL-terminated) and
# TR50::kLuaChunkSize_<NAME> (the byte count without the NUL).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "namespace TR50 {\n"
  "extern const char kLuaChunk_${NAME}[];\n"
  "extern const unsigned kLuaChunkSize_${NAME};\n"
  "const char kLuaChunk_${NAME}[] = {\n${bytes}0x00};\n"
  "const unsigned kLuaChunkSize_${NAME} = ${size}u;\n"
  "}  // namespace TR50\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
