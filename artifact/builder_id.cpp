/*
 * Renders builder ids as text, the labelled form wrapping the plain address.
 */
#include "artifact/builder_id.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace artifact {

std::string pointer_string(BuilderId id) {
    // Prefix, two digits per address byte, terminator: 19 characters with 8-byte pointers.
    char text[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(id.address()));
    return text;
}

std::string debug_string(BuilderId id) { return "BuilderId(" + pointer_string(id) + ")"; }

}  // namespace artifact
