#pragma once

// Sample counts of images and of the pipelines that draw into them.

#include "engine/hla/error.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace hla {

// A sample count Vulkan knows: 1, 2, 4, 8, 16, 32 or 64 (`Samples1` to `Samples64`).
class Samples {
public:
    static constexpr std::expected<Samples, InvalidSampleCount> try_from_n(std::uint32_t n) {
        if (n == 0 || n > 64 || (n & (n - 1)) != 0) {
            return std::unexpected(InvalidSampleCount{n});
        }
        return Samples(n);
    }
    // Any other count is a programming error and stops the program with "Invalid
    // sample count".
    static Samples from_n(std::uint32_t n);
    // From a single VK_SAMPLE_COUNT_*_BIT; anything else stops the program as
    // `from_n` does.
    static Samples from_vulkan(VkSampleCountFlags flags);

    constexpr std::uint32_t n() const { return n_; }
    // The count's bit has the count's value.
    constexpr VkSampleCountFlagBits vulkan_sample_count_flags() const {
        return static_cast<VkSampleCountFlagBits>(n_);
    }

    friend constexpr bool operator==(Samples, Samples) = default;

private:
    explicit constexpr Samples(std::uint32_t n) : n_(n) {}

    std::uint32_t n_;
};

inline constexpr Samples Samples1 = *Samples::try_from_n(1);
inline constexpr Samples Samples2 = *Samples::try_from_n(2);
inline constexpr Samples Samples4 = *Samples::try_from_n(4);
inline constexpr Samples Samples8 = *Samples::try_from_n(8);
inline constexpr Samples Samples16 = *Samples::try_from_n(16);
inline constexpr Samples Samples32 = *Samples::try_from_n(32);
inline constexpr Samples Samples64 = *Samples::try_from_n(64);

// "Samples8".
std::string debug_string(Samples samples);

}  // namespace hla
