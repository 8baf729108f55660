# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=namespace::function -P embed_bytes.cmake
# Writes a C++ file whose function NAME() returns the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${NAME}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}.
#include <span>

namespace ${CMAKE_MATCH_1} {
namespace {
const unsigned char kBytes[] = {
${bytes}};
}  // namespace
std::span<const unsigned char> ${CMAKE_MATCH_2}() { return kBytes; }
}  // namespace ${CMAKE_MATCH_1}
")
