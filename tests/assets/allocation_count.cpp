#include "tests/assets/allocation_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

// The replaced operators serve the whole test program; the array and nothrow
// forms reach them through the library's defaults. They live in a file of
// their own so that no new expression is compiled next to their bodies.
namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> counted_bytes{0};

}  // namespace

void* operator new(std::size_t size) {
    if (counting) {
        counted_bytes += size;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace test_assets {

AllocationCount::AllocationCount() {
    counted_bytes = 0;
    counting = true;
}

AllocationCount::~AllocationCount() { counting = false; }

std::size_t AllocationCount::bytes() const { return counted_bytes; }

}  // namespace test_assets
