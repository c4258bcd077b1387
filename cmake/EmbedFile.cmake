# Writes a C++ source that holds the bytes of a file, for programs that carry
# a file inside their own program file.
#
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DNAMESPACE=<ns> -DNAME=<name> -P EmbedFile.cmake
#
# The source defines, in namespace NAMESPACE,
#   extern const unsigned char NAME[];        // the bytes
#   extern const std::size_t NAME_size;       // their number
foreach(variable INPUT OUTPUT NAMESPACE NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "EmbedFile.cmake needs -D${variable}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# About 16 bytes a line keeps the source readable in a diff tool.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")

file(WRITE "${OUTPUT}.partial"
"// Generated from ${INPUT} by EmbedFile.cmake; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {

extern const unsigned char ${NAME}[];
extern const std::size_t ${NAME}_size;

alignas(16) const unsigned char ${NAME}[] = {
  ${bytes}
};
const std::size_t ${NAME}_size = ${size};

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
