# Writes a C++ source that defines a SPIR-V module as an array of 32-bit words.
# Run with: cmake -DINPUT=<file.spv> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_spirv.cmake
# The function `assets::shaders::embedded::<name>()` returns the words as a span.

foreach(var INPUT OUTPUT FUNCTION)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "embed_spirv.cmake: ${var} is not set")
    endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" n_hex)
math(EXPR remainder "${n_hex} % 8")
if(n_hex LESS 40 OR NOT remainder EQUAL 0)
    message(FATAL_ERROR "${INPUT} is not a SPIR-V module: its size is not a whole number of words")
endif()

# A SPIR-V file is a stream of words in the byte order of the tool that wrote it;
# the magic number tells which. The words are emitted as numbers, so the array
# is right for the machine that compiles this source.
string(SUBSTRING "${hex}" 0 8 magic)
if(magic STREQUAL "03022307")
    string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${hex}")
elseif(magic STREQUAL "07230203")
    string(REGEX REPLACE "(........)" "0x\\1u," words "${hex}")
else()
    message(FATAL_ERROR "${INPUT} is not a SPIR-V module: magic number ${magic}")
endif()
# Eight words to a line keeps the generated source readable in a debugger.
set(word "0x........u,")
string(REGEX REPLACE "(${word}${word}${word}${word}${word}${word}${word}${word})" "\\1\n    " words "${words}")

get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${input_name} by embed_spirv.cmake; do not edit.
#include <cstdint>
#include <span>

namespace assets::shaders::embedded {

std::span<const std::uint32_t> ${FUNCTION}() {
    static constexpr std::uint32_t words[] = {
    ${words}
    };
    return words;
}

}  // namespace assets::shaders::embedded
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
