// The sanitized network tests catch what they are there to catch: if this
// program were built without its sanitizers, a fault in the code under test
// would pass unseen. Built into net_tests_sanitized only.

#include "src/net/codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <vector>

namespace kartovo::net {
namespace {

// Values the compiler cannot see through, so that the faults happen at run time.
// A hello is six bytes.
volatile std::size_t past_the_end = 6;
volatile int largest = INT_MAX;

TEST(SanitizerBuildDeathTest, AReadPastAReceivedBufferStopsTheTest) {
    EXPECT_DEATH(
        {
            // A message's bytes in a buffer of exactly their size, as a packet holds them.
            const std::vector<std::byte> encoded = encode(Hello{}).value();
            const auto bytes = std::make_unique<std::byte[]>(encoded.size());
            std::ranges::copy(encoded, bytes.get());
            volatile std::byte beyond = bytes[past_the_end];
            (void)beyond;
        },
        "heap-buffer-overflow");
}

TEST(SanitizerBuildDeathTest, UndefinedArithmeticStopsTheTest) {
    EXPECT_DEATH(
        {
            volatile int sum = largest + 1;
            (void)sum;
        },
        "signed integer overflow");
}

}  // namespace
}  // namespace kartovo::net
