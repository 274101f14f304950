/*
 * Tests how GPU memory is handed out, recorded and given back, and how failures on the way reach
 * the caller. The first tests need no built GPU: a fresh state stops the program when asked for
 * memory, and an error from the GPU build passes through the allocator into the error of a buffer
 * built on it. The fixture tests then work on a built device. There the allocator state gets its
 * GPU when the allocator is built, numbers the blocks it allocates, and keeps only weak references
 * to them, so the resources decide how long memory lives. The state also outlives a GPU rebuild,
 * which the numbering shows.
 */
#include "artifact/cache.hpp"
#include "engine/hla/memory.hpp"
#include "tests/hla/engine_gpu.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hla {
namespace {

TEST(AllocatorStateTest, StartsWithoutGpuAndStopsWhenUsedSo) {
    DefaultAllocatorState state = DefaultAllocatorState::create();
    EXPECT_EQ(debug_string(state), "DefaultAllocatorState { gpu_state: None, next_id: 0, allocations: {} }");
    // The statement runs in a child process, so the exit with code 101 does not end the test run.
    // The request itself is plausible (64 bytes, alignment 4, memory type 0 allowed), which leaves
    // the absent GPU as the reason to stop.
    EXPECT_EXIT((void)state.allocate_memory(VkMemoryRequirements{64, 4, 1}, 0), testing::ExitedWithCode(101),
                "^Tried to use an allocator that has never been built!\n$");
}

// A buffer built the way the engine's buffer builders are: on the allocator's GPU,
// with memory from the allocator's state.
struct TestBuffer {
    using Artifact = std::expected<std::shared_ptr<lla::Buffer>, AllocateMemoryError>;
    using DynState = artifact::NoDynState;

    // Resolving this promise during the build ties the buffer to the allocator, so that a later
    // invalidation of the GPU also rebuilds the buffer.
    artifact::ArtifactPromise<Allocator> allocator;

    Artifact build(artifact::ArtifactResolver<TestBuffer>& resolver) const {
        // Yields two things that belong together: the artifact, which has the device, and the
        // state, which has the memory. A failed allocator build returns here, before any Vulkan
        // object is made.
        auto resolved = resolve_allocator(resolver, allocator);
        if (!resolved) {
            return std::unexpected(resolved.error());
        }
        // The buffer must come from the same device as the memory bound to it below, hence the
        // device of the resolved allocator.
        auto buffer = lla::Buffer::create(resolved->artifact->gpu->device, lla::BufferCreateInfo::builder()
                                                                               .size(64)
                                                                               .usage(VK_BUFFER_USAGE_TRANSFER_SRC_BIT)
                                                                               .build());
        if (!buffer) {
            return std::unexpected(buffer.error());
        }
        // This call also binds the block. The local handle ends with this function, and the
        // buffer's own reference then keeps the block alive.
        auto memory = resolved->state->allocate_memory_for_buffer(**buffer, HvHc::flags());
        if (!memory) {
            return std::unexpected(memory.error());
        }
        return *buffer;
    }
};

std::shared_ptr<const Caps> caps_of(CapSet set) {
    return std::make_shared<const CapSet>(std::move(set));
}

class CannotTell final : public Cap {
public:
    // Answers with an error instead of yes or no. The text "probe" lets the test recognise this
    // very error after it has passed through the GPU, the allocator and the buffer.
    SupportCheck is_supported_by(const lla::PhysicalDevice&) const override {
        return std::unexpected(CapSupportCheck::create("probe"));
    }
    std::vector<std::string> device_ext_names() const override { return {}; }
};

TEST(GpuAllocatorFailure, TheGpusErrorIsTheAllocatorsAndReachesItsUsers) {
    struct Row {
        const char* what;
        std::shared_ptr<const Caps> caps;
        PhysicalDeviceSelector selector;
        CreateAllocatorError expected;
    };
    // The two rows fail for different reasons: in the first the selector returns no index whatever
    // devices it is given, in the second the capability check itself fails.
    const Row rows[] = {
        {"the selector picks none", caps_of(CapSet::of(Graphics{})),
         [](std::span<const lla::PhysicalDevice>) -> std::optional<std::size_t> { return std::nullopt; },
         NoSuitablePhysicalDevice{}},
        {"a capability cannot tell", caps_of(CapSet::of(CannotTell{})), default_device_selector,
         CapSupportCheck::create("probe")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new cache and a new state for each row, so that nothing built for one row can answer
        // for the next.
        artifact::ArtifactCache cache;
        auto allocator = Allocator::create(cache, Gpu::create(row.caps, row.selector), DefaultAllocatorState::create());
        const Allocator::Artifact& built = cache.get_ref(allocator);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), row.expected) << debug_string(built.error());
        // A user of the allocator reads the same case in its own error type.
        auto buffer = artifact::ArtifactPromise<TestBuffer>::create(TestBuffer{allocator});
        const TestBuffer::Artifact& used = cache.get_ref(buffer);
        ASSERT_FALSE(used.has_value());
        // The expected value is converted to the buffer's error type first, so the comparison
        // covers both the case and what it carries.
        EXPECT_EQ(used.error(), AllocateMemoryError(row.expected)) << debug_string(used.error());
        // The state never got a GPU.
        auto* state = dynamic_cast<const DefaultAllocatorState*>(cache.get_dyn_state(allocator)->get());
        // The cast gives null for any other kind of state, so this has to stop the test before the
        // pointer is used.
        ASSERT_NE(state, nullptr);
        EXPECT_FALSE(state->gpu_state().has_value());
    }
}

class GpuAllocator : public test::EngineGpuTest {
protected:
    // Looks up the flags of the type a block was allocated from, by its index in the device's
    // table. The GPU state is read without a check, so the allocator must have been built before.
    VkMemoryPropertyFlags type_flags(const lla::DeviceMemory& memory) {
        return allocator_state().gpu_state()->available_mem_props.memoryTypes[memory.memory_type_index()].propertyFlags;
    }
};

TEST_F(GpuAllocator, NumbersBlocksAndTakesTheFirstTypeWithTheFlags) {
    DefaultAllocatorState& state = allocator_state();
    // Everything below reads the GPU state, so the allocator has to be built before the first
    // allocation.
    ASSERT_NE(built_allocator(), nullptr);
    ASSERT_TRUE(state.gpu_state().has_value());
    EXPECT_EQ(state.gpu_state()->device, device());

    auto staging = make_buffer(256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    auto texture = make_image(8, 8, VK_IMAGE_USAGE_SAMPLED_BIT);
    auto vertices = make_buffer(128, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    // The order of these three calls fixes the numbers: staging gets 0, the texture 1 and the
    // vertices 2, which leaves 3 as the next one. Buffers and images share one sequence.
    auto staging_memory = state.allocate_memory_for_buffer(*staging, HvHc::flags());
    auto texture_memory = state.allocate_memory_for_image(*texture, Dl::flags());
    auto vertex_memory = state.allocate_memory_for_buffer(*vertices, Dl::flags());
    ASSERT_TRUE(staging_memory.has_value()) << debug_string(staging_memory.error());
    ASSERT_TRUE(texture_memory.has_value()) << debug_string(texture_memory.error());
    ASSERT_TRUE(vertex_memory.has_value()) << debug_string(vertex_memory.error());

    // Each resource holds its own block, bound at offset 0.
    EXPECT_EQ(staging->memory(), *staging_memory);
    EXPECT_EQ(texture->bound_memory(), *texture_memory);
    EXPECT_EQ(vertices->memory(), *vertex_memory);
    EXPECT_EQ(state.next_id(), 3u);
    const std::map<std::uint64_t, std::shared_ptr<lla::DeviceMemory>> expected = {
        {0, *staging_memory}, {1, *texture_memory}, {2, *vertex_memory}};
    std::map<std::uint64_t, std::shared_ptr<lla::DeviceMemory>> recorded;
    for (const auto& [id, memory] : state.allocations()) {
        // The state holds weak references. A block that had been freed would lock to null here and
        // make the comparison below fail.
        recorded[id] = memory.lock();
    }
    EXPECT_EQ(recorded, expected);

    // The first type the resource accepts with every requested flag.
    const auto& properties = state.gpu_state()->available_mem_props;
    // The expected index is worked out again from the same table and the resource's own type bits,
    // since the index differs from device to device.
    EXPECT_EQ((*staging_memory)->memory_type_index(),
              choose_memory_type(properties, staging->get_memory_requirements().memoryTypeBits, HvHc::flags()));
    EXPECT_EQ((*texture_memory)->memory_type_index(),
              choose_memory_type(properties, texture->get_memory_requirements().memoryTypeBits, Dl::flags()));
    // The chosen type may have more flags than were asked for, so the extra ones are masked off
    // before comparing.
    EXPECT_EQ(type_flags(**staging_memory) & HvHc::flags(), HvHc::flags());
    EXPECT_EQ(type_flags(**texture_memory) & Dl::flags(), Dl::flags());
    EXPECT_EQ((*staging_memory)->size(), staging->get_memory_requirements().size);

    // The host-visible block is mappable.
    auto bytes = lla::map<std::uint8_t>(*staging_memory, 0, (*staging_memory)->size());
    ASSERT_TRUE(bytes.has_value()) << debug_string(bytes.error());

    const std::string shown = debug_string(state);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix check. The prefix stops after "0x" because the flags that follow depend on the
    // device.
    EXPECT_EQ(shown.rfind("DefaultAllocatorState { gpu_state: Some(GpuState { device: " +
                              lla::debug_handle(device()->vulkan_device()) +
                              ", available_mem_props: VkPhysicalDeviceMemoryProperties { memory_types: [{ property_flags: 0x",
                          0),
              0u)
        << shown;
    EXPECT_NE(shown.find("next_id: 3, allocations: {0: " + lla::debug_handle((*staging_memory)->vulkan_device_memory()) +
                         ", 1: "),
              std::string::npos)
        << shown;
}

TEST_F(GpuAllocator, AFailureTakesNoNumberButAFailedBindDoes) {
    ASSERT_NE(built_allocator(), nullptr);
    DefaultAllocatorState& state = allocator_state();
    auto buffer = make_buffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    const VkMemoryRequirements requirements = buffer->get_memory_requirements();

    // No memory type has every flag asked for.
    VkMemoryPropertyFlags offered = 0;
    const auto& properties = state.gpu_state()->available_mem_props;
    // Collects the flags that at least one type has. If the types together offer 0x0f, the line
    // below leaves 0x30, and a request with those bits cannot be met by any type.
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        offered |= properties.memoryTypes[i].propertyFlags;
    }
    const VkMemoryPropertyFlags missing = ~offered & 0x3fu;
    // The case needs at least one flag the device lacks. With none missing, the request below
    // would be an ordinary one and prove nothing.
    ASSERT_NE(missing, 0u) << "the device offers every memory property";
    auto unsuitable = state.allocate_memory_for_buffer(*buffer, missing | Dl::flags());
    ASSERT_FALSE(unsuitable.has_value());
    EXPECT_EQ(unsuitable.error(), AllocateMemoryError(NoSuitableMemoryType{}));
    EXPECT_EQ(buffer->memory(), nullptr);
    VkMemoryRequirements no_type = requirements;
    // Bit i of this mask permits memory type i. With no bit set every type is ruled out, even
    // though no flags are requested.
    no_type.memoryTypeBits = 0;
    EXPECT_EQ(state.allocate_memory(no_type, 0).error(), AllocateMemoryError(NoSuitableMemoryType{}));
    // Both failures came before a block existed, so number 0 is still free and nothing was
    // recorded.
    EXPECT_EQ(state.next_id(), 0u);
    EXPECT_TRUE(state.allocations().empty());

    // The block was allocated, so it was numbered; the failed bind released it.
    auto refused = state.allocate_and_bind(requirements, HvHc::flags(), [](std::shared_ptr<lla::DeviceMemory>) {
        return std::expected<void, AllocateMemoryError>(std::unexpected(OutOfDeviceMemory{}));
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AllocateMemoryError(OutOfDeviceMemory{}));
    EXPECT_EQ(state.next_id(), 1u);
    ASSERT_EQ(state.allocations().size(), 1u);
    // The entry for block 0 is still in the record, but the weak reference no longer leads to a
    // block. The debug text shows such an entry as freed.
    EXPECT_TRUE(state.allocations().at(0).expired());
    EXPECT_NE(debug_string(state).find("allocations: {0: freed}"), std::string::npos) << debug_string(state);

    // The same buffer can be used again because the earlier failure never bound it. Its block gets
    // number 1, as number 0 is not handed out twice.
    auto bound = state.allocate_memory_for_buffer(*buffer, HvHc::flags());
    ASSERT_TRUE(bound.has_value()) << debug_string(bound.error());
    EXPECT_EQ(state.next_id(), 2u);
    EXPECT_EQ(state.allocations().count(1), 1u);
}

TEST_F(GpuAllocator, RecordHoldsOnlyBlocksThatLive) {
    ASSERT_NE(built_allocator(), nullptr);
    DefaultAllocatorState& state = allocator_state();
    // Holding the buffers holds their blocks, which are numbered 0, 1 and 2.
    std::vector<std::shared_ptr<lla::Buffer>> kept;
    for (int i = 0; i < 3; ++i) {
        kept.push_back(make_bound_buffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, HvHc::flags()));
    }
    std::size_t largest = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        // A staging buffer: allocated, used, dropped.
        auto staging = make_bound_buffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, HvHc::flags());
        ASSERT_NE(staging->memory(), nullptr);
        // Measured while the current staging buffer is alive, when the record is at its fullest.
        // If freed entries were never removed, this would climb to 203; the limit below is 3 + 2 =
        // 5.
        largest = std::max(largest, state.allocations().size());
    }
    // 3 kept blocks and 200 staging blocks: numbers go on counting although freed entries leave
    // the record.
    EXPECT_EQ(state.next_id(), 203u);
    // The kept blocks, the block just made, and the one freed since the last
    // allocation at most.
    EXPECT_LE(largest, kept.size() + 2);
    std::set<std::uint64_t> live;
    for (const auto& [id, memory] : state.allocations()) {
        // The last staging block was dropped after the final allocation, so its expired entry may
        // still be listed and must not be counted as live.
        if (!memory.expired()) {
            live.insert(id);
        }
    }
    EXPECT_EQ(live, (std::set<std::uint64_t>{0, 1, 2}));
}

TEST_F(GpuAllocator, FollowsARebuiltGpuAndKeepsNumbering) {
    auto buffer = artifact::ArtifactPromise<TestBuffer>::create(TestBuffer{allocator()});
    // Asking for the buffer also builds the GPU and the allocator beneath it. The copy keeps this
    // first buffer alive after the cache has replaced it.
    const TestBuffer::Artifact first = cache().get_cloned(buffer);
    ASSERT_TRUE(first.has_value()) << debug_string(first.error());
    // Holding the old artifact and device also makes the comparisons below reliable: a new object
    // cannot be given the address of one that still exists.
    const std::shared_ptr<const AllocatorArtifact> old_allocator = built_allocator();
    const std::shared_ptr<lla::Device> old_device = old_allocator->gpu->device;
    EXPECT_EQ((*first)->device(), old_device);
    EXPECT_EQ(allocator_state().next_id(), 1u);

    // Only the GPU is invalidated. The allocator and the buffer must follow through their
    // dependencies.
    cache().invalidate(gpu());
    // The allocator and the buffer built through it went with the GPU.
    const std::shared_ptr<const AllocatorArtifact> new_allocator = built_allocator();
    ASSERT_NE(new_allocator, nullptr);
    EXPECT_NE(new_allocator, old_allocator);
    EXPECT_NE(new_allocator->gpu->device, old_device);
    EXPECT_EQ(allocator_state().gpu_state()->device, new_allocator->gpu->device);
    const TestBuffer::Artifact second = cache().get_cloned(buffer);
    ASSERT_TRUE(second.has_value()) << debug_string(second.error());
    EXPECT_EQ((*second)->device(), new_allocator->gpu->device);
    EXPECT_EQ((*second)->memory()->device(), new_allocator->gpu->device);
    // The rebuilt buffer took number 1. The state was given the new device but did not start again
    // from 0.
    EXPECT_EQ(allocator_state().next_id(), 2u);

    // The old buffer and its block stay usable on the old device while held.
    auto bytes = lla::map<std::uint8_t>((*first)->memory(), 0, (*first)->memory()->size());
    EXPECT_TRUE(bytes.has_value());
}

TEST_F(GpuAllocator, HvWritesAreFlushedAndHvHcWritesNeedNone) {
    // In this style the child process runs the test again from the start instead of continuing
    // from a plain fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint8_t> written = {1, 2, 3, 5, 8, 13, 21, 34};
    auto buffer = make_bound_buffer(written.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, Hv::flags());
    const auto& memory = buffer->memory();
    {
        auto bytes = lla::map<std::uint8_t>(memory, 0, memory->size());
        ASSERT_TRUE(bytes.has_value());
        std::memcpy(bytes->data().data(), written.data(), written.size());
        const auto flushed = flush_host_writes<Hv>(*bytes);
        EXPECT_TRUE(flushed.has_value()) << debug_string(flushed.error());
    }
    EXPECT_EQ(read_back(buffer, written.size()), written);

    // A mapping that cannot be flushed tells which marker flushes: coherent memory
    // is left alone, `Hv` memory is flushed.
    auto odd = lla::map<std::uint8_t>(memory, 1, memory->size() - 1);
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(flush_host_writes<HvHc>(*odd).has_value());
    EXPECT_EXIT((void)flush_host_writes<Hv>(*odd), testing::ExitedWithCode(101), "not made of whole atoms");
}

TEST(AllocatorTest, DebugTextNamesTheGpu) {
    artifact::ArtifactCache cache;
    auto gpu = Gpu::create(caps_of(CapSet::of(Graphics{})), default_device_selector);
    auto allocator = Allocator::create(cache, gpu, DefaultAllocatorState::create());
    // Prints the builder, not a built allocator, so no device is needed. The selector is a
    // callable and appears only as "..", while the promise is identified by its address.
    EXPECT_EQ(debug_string(allocator.builder()),
              "Allocator { gpu: ArtifactPromise {builder: Gpu { pd_selector: .. }, id: " +
                  artifact::pointer_string(gpu.id()) + "} }");
}

}  // namespace
}  // namespace hla
