/*
 * Writes the debug texts of the causes that carry data, as the type's name with its field in
 * braces.
 */
#include "engine/hla/error.hpp"

#include "base/debug.hpp"

namespace hla {

std::string debug_string(const CapSupportCheck& error) {
    return "CapSupportCheck { cap_name: " + kartovo::debug_quoted(error.cap_name) + " }";
}

std::string debug_string(const InvalidSampleCount& error) {
    return "InvalidSampleCount { n_samples: " + std::to_string(error.n_samples) + " }";
}

}  // namespace hla
