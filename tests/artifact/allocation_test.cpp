// Counts every allocation of this test program, to show that a cache hit
// allocates nothing.

#include "artifact/cache.hpp"

#include "tests/artifact/test_builders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
// The counter is not synchronized, so a reading is exact only while one thread allocates.
std::size_t n_allocations = 0;

void* allocate(std::size_t size, std::size_t alignment) {
    ++n_allocations;
    // malloc(0) may return null, which the check below would take for a failure, while operator
    // new has to return a non-null pointer.
    if (size == 0) {
        size = 1;
    }
    void* memory = nullptr;
    // malloc aligns only up to max_align_t, so stricter requests go to posix_memalign. free()
    // accepts memory from both, which lets every operator delete below share it.
    if (alignment <= alignof(std::max_align_t)) {
        memory = std::malloc(size);
    } else if (posix_memalign(&memory, alignment, size) != 0) {
        memory = nullptr;
    }
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace artifact_test {
namespace {

TEST(CacheHit, AllocatesNothing) {
    Log log;
    ArtifactCache cache;
    auto leaf = Leaf::create(cache, "leaf", log, {4, false});
    auto top = node(log, "top", {}, {leaf});
    std::vector<ArtifactPromise<Node>> others;
    for (int i = 0; i < 100; ++i) {
        others.push_back(node(log, "other"));
        cache.get_ref(others.back());
    }
    // Builds `top` and, through it, `leaf`, so that the loop below meets only hits.
    cache.get_ref(top);

    const std::size_t before = n_allocations;
    std::size_t text_length = 0;
    for (int i = 0; i < 1000; ++i) {
        text_length += cache.get_ref(top).text.size();
        text_length += static_cast<std::size_t>(*cache.get_ref(leaf));
        text_length += cache.get_dyn_state(leaf)->value;
    }
    EXPECT_EQ(n_allocations, before);
    // Each round adds 6 for "top(4)", 4 for the leaf's artifact and 4 for its state: 14, or 14000
    // in total.
    EXPECT_EQ(text_length, 1000u * (std::string("top(4)").size() + 8));
    // 100 others, `top` and `leaf`, each built once.
    EXPECT_EQ(log.builds.size(), 102u);
}

}  // namespace
}  // namespace artifact_test
