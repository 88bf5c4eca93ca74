# Writes OUTPUT, a source file that defines NAMESPACE::NAME as the bytes of INPUT.
# A ".txt" file is a piece of text rather than a document, so its final line break is dropped.

file(READ ${INPUT} hex HEX)
if(INPUT MATCHES "\\.txt$")
  string(REGEX REPLACE "0a$" "" hex "${hex}")
endif()
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
file(WRITE ${OUTPUT} "#include <string_view>
namespace ${NAMESPACE} {
extern constexpr std::string_view ${NAME}{\"${escaped}\", ${size}};
}
")
