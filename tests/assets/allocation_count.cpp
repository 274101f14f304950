#include "tests/assets/allocation_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

// The replaced operators serve the whole test program. Every form a program
// can new or delete with is here, though the library's defaults would reach the
// plain ones: under AddressSanitizer a form left out is the sanitizer's own, and
// its memory, freed here, is a mismatch that stops the test. They live in a
// file of their own so that no new expression is compiled next to their bodies.
namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> counted_bytes{0};

void* allocate(std::size_t size) noexcept {
    if (counting) {
        counted_bytes += size;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
    if (void* memory = allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace test_assets {

AllocationCount::AllocationCount() {
    counted_bytes = 0;
    counting = true;
}

AllocationCount::~AllocationCount() { counting = false; }

std::size_t AllocationCount::bytes() const { return counted_bytes; }

}  // namespace test_assets
