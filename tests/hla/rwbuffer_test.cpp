/*
 * Checks the life of per-image buffers and of their memory mappings against a real presenter. A
 * read-write buffer keeps its length, capacity and buffer list in dynamic state in the cache, and
 * building it fills the list with one buffer for each presenter image. The list then survives
 * invalidation until it is released or the GPU changes. A mapped buffer is built on top of it, and
 * its mappings must follow the list: kept while the buffers stay, replaced when they do.
 */
#include "engine/hla/buffer/accessor.hpp"
#include "engine/hla/buffer/rwbuffer.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "tests/hla/display_presenter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace hla {
namespace {

struct Item20 {
    std::array<float, 5> values;
};

using Uniforms = ReadWriteBuffer<Item20, U, HvHc>;
using MappedUniforms = MappedBuffer<Item20, U, HvHc>;

// The bindings take the list of a read-write buffer and of a mapped buffer.
static_assert(PerImageBuffers<Uniforms>);
static_assert(PerImageBuffers<MappedUniforms>);

// Read-write and mapped buffers over the presenter of a real window.
class GpuDisplayReadWriteBuffer : public test::PresenterTest {
protected:
    // The base fixture goes first, because the allocator is created from its cache and GPU.
    void SetUp() override {
        PresenterTest::SetUp();
        allocator_.emplace(Allocator::create(cache(), gpu(), DefaultAllocatorState::create()));
    }
    // Reverse order of SetUp: the allocator promise is dropped while the base fixture's cache
    // still exists.
    void TearDown() override {
        allocator_.reset();
        PresenterTest::TearDown();
    }

    const artifact::ArtifactPromise<Allocator>& allocator() const { return *allocator_; }

    // Builds the buffer if needed and returns a copy of its list. A failed build is recorded as a
    // test failure and gives an empty list, which a size check in the caller can catch.
    BufferList built(const artifact::ArtifactPromise<Uniforms>& buffer) {
        auto list = cache().get_cloned(buffer);
        if (!list) {
            ADD_FAILURE() << debug_string(list.error());
            return {};
        }
        return *list;
    }

private:
    std::optional<artifact::ArtifactPromise<Allocator>> allocator_;
};

// The expected capacity is the smallest power of two that holds the length, and at least 1: 5
// gives 8, 8 stays 8, 9 gives 16, and 0 still gives room for one item.
TEST_F(GpuDisplayReadWriteBuffer, StartsWithTheLengthAndACapacityScaledFromIt) {
    struct Row {
        std::size_t len;
        std::size_t capacity;
    };
    for (const Row row : {Row{0, 1}, Row{1, 1}, Row{2, 2}, Row{5, 8}, Row{8, 8}, Row{9, 16}}) {
        auto buffer = Uniforms::new_uninit(cache(), allocator(), presenter(), row.len);
        const ReadWriteBufferState& state = *cache().get_dyn_state(buffer);
        EXPECT_EQ(state.len, row.len);
        EXPECT_EQ(state.capacity, row.capacity) << "length " << row.len;
        // Creating the promise allocates nothing; the list appears with the first build.
        EXPECT_FALSE(state.buffers);
        EXPECT_EQ(state.capacity_scaling(8, 9), 16u);
    }
}

TEST_F(GpuDisplayReadWriteBuffer, KeepsOneBufferPerImageUntilTheGpuChanges) {
    auto buffer = Uniforms::new_uninit(cache(), allocator(), presenter(), 5);
    const BufferList first = built(buffer);
    const std::size_t n_images = built_presenter().n_images();
    ASSERT_EQ(first.size(), n_images);
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Room for the capacity of 8 items, not the length of 5.
        EXPECT_GE(first[i]->memory->size(), 8 * sizeof(Item20));
        EXPECT_EQ(lla_buffer_of(first[i]), first[i]->buffer);
        // Compares every pair once, so no two images share a buffer.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(first[i]->buffer, first[j]->buffer);
        }
    }

    // Neither its own invalidation nor the presenter's replaces the buffers.
    cache().invalidate(buffer);
    EXPECT_EQ(built(buffer), first);
    cache().invalidate(presenter());
    EXPECT_EQ(built(buffer), first);

    // Unlike the two invalidations above, this one has to replace every buffer, with none of the
    // old ones turning up at another index.
    cache().invalidate(gpu());
    const BufferList second = built(buffer);
    ASSERT_EQ(second.size(), n_images);
    for (const auto& entry : second) {
        EXPECT_NE(entry->gpu, first.front()->gpu);
        for (const auto& old : first) {
            EXPECT_NE(entry->buffer, old->buffer);
        }
    }
}

TEST_F(GpuDisplayReadWriteBuffer, AReleasedListIsMadeAgainAtTheCurrentCapacity) {
    // What the updater does when the length outgrows the capacity.
    auto buffer = Uniforms::new_uninit(cache(), allocator(), presenter(), 5);
    const BufferList first = built(buffer);
    // Invalidation alone would hand back the old buffers, so the list is released as well. The
    // capacity is set before the next build, which sizes the new buffers from it: 64 items of 20
    // bytes are at least 1280 bytes each, though the length is still 5.
    ReadWriteBufferState& state = *cache().get_dyn_state_mut(buffer);
    state.capacity = 64;
    state.buffers.reset();
    cache().invalidate(buffer);

    const BufferList grown = built(buffer);
    ASSERT_EQ(grown.size(), first.size());
    EXPECT_NE(grown.front()->buffer, first.front()->buffer);
    EXPECT_GE(grown.front()->memory->size(), 64 * sizeof(Item20));
}

TEST_F(GpuDisplayReadWriteBuffer, MapsEachWholeBufferAndKeepsTheMappingsWhileTheBuffersStay) {
    auto buffer = Uniforms::new_uninit(cache(), allocator(), presenter(), 1);
    auto mapped = MappedUniforms::create(cache(), buffer);

    // Builds the mapped buffer, checks that entry i and mapping i both belong to buffer i, and
    // returns the mapped addresses so that two builds can be compared. `when` names the stage in
    // failure messages.
    auto expect_maps = [&](const char* when) -> std::vector<std::byte*> {
        const MappedUniforms::Artifact entries = cache().get_cloned(mapped);
        if (!entries) {
            ADD_FAILURE() << when << ": " << debug_string(entries.error());
            return {};
        }
        const BufferList buffers = built(buffer);
        auto& mappings = cache().get_dyn_state_mut(mapped)->mapped_memory();
        EXPECT_EQ(entries->size(), buffers.size()) << when;
        EXPECT_EQ(mappings.size(), buffers.size()) << when;
        std::vector<std::byte*> pointers;
        // The size checks above do not stop the test on a mismatch, so the shorter list bounds the
        // loop.
        for (std::size_t i = 0; i < std::min(mappings.size(), buffers.size()); ++i) {
            EXPECT_EQ((*entries)[i]->buffer, buffers[i]) << when;
            // The whole allocation, far more than the 20 bytes of the one item.
            EXPECT_EQ(mappings[i].memory(), buffers[i]->memory) << when;
            EXPECT_EQ(mappings[i].byte_offset(), 0u) << when;
            EXPECT_EQ(mappings[i].byte_size(), buffers[i]->memory->size()) << when;
            pointers.push_back(mappings[i].data().data());
        }
        return pointers;
    };

    const std::vector<std::byte*> first = expect_maps("first build");
    // Held so that the memory outlives its buffer's release and can still be asked whether it is
    // mapped.
    const std::shared_ptr<lla::DeviceMemory> first_memory = built(buffer).front()->memory;
    const auto first_entries = *cache().get_cloned(mapped);

    cache().invalidate(buffer);
    // Equal addresses alone could also come from mapping again; the unchanged entries and the
    // memory still being mapped are checked alongside.
    EXPECT_EQ(expect_maps("same buffers"), first);
    EXPECT_EQ(*cache().get_cloned(mapped), first_entries);
    EXPECT_TRUE(first_memory->is_mapped());

    ReadWriteBufferState& state = *cache().get_dyn_state_mut(buffer);
    state.capacity = 32;
    state.buffers.reset();
    cache().invalidate(buffer);
    expect_maps("new buffers");
    // The old memory and the old entries are both still held here, so the unmapping comes from the
    // rebuild and not from their destruction.
    EXPECT_FALSE(first_memory->is_mapped());

    const std::shared_ptr<lla::DeviceMemory> second_memory = built(buffer).front()->memory;
    // No release of the list is needed this time: the GPU change replaces the buffers by itself,
    // and the mappings have to move with them.
    cache().invalidate(gpu());
    expect_maps("new GPU");
    EXPECT_FALSE(second_memory->is_mapped());
}

}  // namespace
}  // namespace hla
