/*
 * Turns counts and Vulkan sample bits into `Samples`, stopping the program on invalid input.
 */
#include "engine/hla/image/samples.hpp"

#include "base/stop.hpp"

namespace hla {

Samples Samples::from_n(std::uint32_t n) {
    const auto samples = try_from_n(n);
    if (!samples) {
        kartovo::stop("Invalid sample count");
    }
    return *samples;
}

Samples Samples::from_vulkan(VkSampleCountFlags flags) {
    // Combined bits such as 1 | 4 = 5 fail the power-of-two test.
    return from_n(flags);
}

std::string debug_string(Samples samples) {
    return "Samples" + std::to_string(samples.n());
}

}  // namespace hla
