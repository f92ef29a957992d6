# Turns the procedure text into a C++ source of its bytes, as the engine
# stores it: lines end in CR, and each "<FF>" written in the text stands for
# the marker byte 0xFF around an enciphered part (kept out of the source file
# so that it stays plain text).
# Usage: cmake -DIN=procedure.scr -DOUT=ProcedureText.cpp -P EmbedProcedure.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPLACE "0x0d,0x0a," "0x0d," bytes "${bytes}")
string(REPLACE "0x0a," "0x0d," bytes "${bytes}")
string(REPLACE "0x3c,0x46,0x46,0x3e," "0xff," bytes "${bytes}")
# Break the array into lines of 16 bytes for readable compiler messages.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from procedure.scr by EmbedProcedure.cmake.\n"
  "#include <cstddef>\n\n"
  "namespace varno::script::detail {\n"
  "extern const unsigned char kProcedureBytes[] = {\n${bytes}};\n"
  "extern const std::size_t kProcedureSize = sizeof kProcedureBytes;\n"
  "}  // namespace varno::script::detail\n")
file(RENAME "${OUT}.tmp" "${OUT}")
