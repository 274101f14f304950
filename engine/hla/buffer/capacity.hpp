#pragma once

// How a growing buffer chooses its new capacity, in items. A scaling function gets
// the current capacity and the length that must fit, and returns a capacity of at
// least that length (and at least 1: a buffer is never empty).

#include <cstddef>
#include <functional>

namespace hla {

using CapacityScaling = std::function<std::size_t(std::size_t capacity, std::size_t required)>;

// Doubles: from max(capacity, 1), at least once and until `required` fits, so a
// list that keeps growing is reallocated a logarithmic number of times. 1 when
// fewer than 2 items are required. Where doubling would overflow, the largest
// size_t (which fits any length).
std::size_t exp_capacity_scaling(std::size_t capacity, std::size_t required);

// Exactly what is required, at least 1; the current capacity does not matter.
std::size_t lin_capacity_scaling(std::size_t capacity, std::size_t required);

}  // namespace hla
