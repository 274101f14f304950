#pragma once

#include <cstddef>

namespace test_assets {

// Counts the bytes that operator new hands out, in the whole test program, for
// as long as the count lives. One count at a time.
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    // The bytes asked for since the count began.
    std::size_t bytes() const;
};

}  // namespace test_assets
