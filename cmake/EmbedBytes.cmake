# cmake -DIN=FILE -DOUT=FILE.cpp -DNAME=NAME -P EmbedBytes.cmake: writes FILE's bytes
# as the C++ array ostrel::translations::NAME (with NAME_size).
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN} by cmake/EmbedBytes.cmake.
#include <cstddef>

namespace ostrel::translations {
extern const unsigned char ${NAME}[];
extern const std::size_t ${NAME}_size;
const unsigned char ${NAME}[] = {
  ${bytes}};
const std::size_t ${NAME}_size = sizeof(${NAME});
}  // namespace ostrel::translations
")
