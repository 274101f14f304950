/*
 * Chooses the item count of a buffer that must grow, by doubling or by exact fit.
 */
#include "engine/hla/buffer/capacity.hpp"

#include <algorithm>
#include <limits>

namespace hla {

std::size_t exp_capacity_scaling(std::size_t capacity, std::size_t required) {
    if (required < 2) {
        return 1;
    }
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    // Starting from 1 lets a zero capacity grow; a capacity of 3 with 10 required goes to 6, then
    // 12.
    std::size_t scaled = std::max<std::size_t>(capacity, 1);
    do {
        if (scaled > largest / 2) {
            return largest;
        }
        scaled *= 2;
    } while (scaled < required);
    return scaled;
}

std::size_t lin_capacity_scaling(std::size_t /*capacity*/, std::size_t required) {
    return std::max<std::size_t>(required, 1);
}

}  // namespace hla
