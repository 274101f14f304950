// The sanitized network tests catch what they are there to catch: if this
// program were built without its sanitizers, a fault in the code under test
// would pass unseen. Built into net_tests_sanitized only.

#include "src/net/codec.hpp"

#include "tests/assets/allocation_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <new>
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

// The test program's counting operator new stands in for the sanitizer's: every
// form of new must come back to the same delete, or the sanitizer stops the
// program at the first mismatched pair (a sort's temporary buffer is a nothrow
// new), and every form is counted.
TEST(SanitizerBuild, EveryFormOfNewIsCountedAndPairsWithItsDelete) {
    const test_assets::AllocationCount count;
    delete new int(1);
    delete[] new int[3];
    delete new (std::nothrow) int(1);
    delete[] new (std::nothrow) int[5];
    EXPECT_GE(count.bytes(), 10 * sizeof(int));
}

}  // namespace
}  // namespace kartovo::net
