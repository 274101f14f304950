/*
 * Checks how fences, semaphores and barriers are turned into Vulkan calls and structures. Timeout
 * conversion runs without a device; the other tests derive from a fixture that gives them a
 * device, a queue, buffers and command pools. Those that submit work follow one path: record into
 * command buffers, wrap these in batches, submit them with a fence, then wait on that fence before
 * looking at results. The barrier test needs real resources for their handles but records and
 * submits nothing.
 */
#include "engine/lla/sync.hpp"
#include "tests/lla/drawing.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace lla_test {
namespace {

// Zero and "none" must stay apart: 0 means poll and return at once, while an empty optional
// becomes the largest 64-bit value, which Vulkan reads as no timeout. Passing that largest value
// explicitly gives the same result as passing none.
TEST(VulkanTimeoutTest, NoneWaitsWithoutLimitAndAValueIsPassedAsItIs) {
    constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        std::optional<std::uint64_t> given;
        std::uint64_t passed;
    };
    for (const Row& row : {Row{std::nullopt, no_limit}, Row{0, 0}, Row{1'000'000, 1'000'000}, Row{no_limit, no_limit}}) {
        EXPECT_EQ(lla::vulkan_timeout(row.given), row.passed) << (row.given ? std::to_string(*row.given) : "none");
    }
    // Evaluated while compiling, so the build itself breaks if the conversion stops being
    // constexpr.
    static_assert(lla::vulkan_timeout(std::nullopt) == no_limit, "usable where a constant is needed");
}

class GpuSync : public DrawingTest {
protected:
    // With the default flags of 0 the fence starts unsignalled, so a wait on it succeeds only
    // after a submission has signalled it.
    std::shared_ptr<lla::Fence> make_fence(VkFenceCreateFlags flags = 0) {
        return kartovo::unwrap(lla::Fence::create(device(), lla::FenceCreateInfo::builder().flags(flags).build()));
    }
    // Command buffers come first because they are the one list without a default. A batch that
    // signals but does not wait therefore has to pass an empty list in between, as in
    // batch({first}, {}, {copied}).
    static lla::SubmitInfo batch(std::vector<std::shared_ptr<lla::CommandBuffer>> command_buffers,
                                 std::vector<lla::WaitSemaphoreInfo> waits = {},
                                 std::vector<std::shared_ptr<lla::Semaphore>> signals = {}) {
        return lla::SubmitInfo::builder()
            .wait_semaphore_infos(std::move(waits))
            .signal_semaphores(std::move(signals))
            .command_buffers(std::move(command_buffers))
            .build();
    }
};

TEST_F(GpuSync, FenceWaitThatTimesOutIsOtherHoldingTimeout) {
    auto fence = make_fence();
    // The timeout is in nanoseconds, so this waits 1 ms. The fence is not handed to a submission,
    // so nothing can signal it and the wait has to run out.
    const auto waited = fence->wait(1'000'000);
    ASSERT_FALSE(waited.has_value());
    // Vulkan counts VK_TIMEOUT among its success codes, yet the wrapper returns it as an error. It
    // has no error type of its own and arrives as Other, which keeps the raw result.
    const lla::Other* other = waited.error().get_if<lla::Other>();
    ASSERT_NE(other, nullptr) << debug_string(waited.error());
    EXPECT_EQ(other->result(), VK_TIMEOUT);
    // The outer Other is the kind of error, the inner one wraps the bare number. VK_TIMEOUT is 2,
    // so the text is "Other(Other(2))".
    EXPECT_EQ(debug_string(waited.error()), "Other(Other(" + std::to_string(VK_TIMEOUT) + "))");
}

TEST_F(GpuSync, FenceStartsAsCreatedAndResetsToUnsignalled) {
    struct Row {
        const char* name;
        VkFenceCreateFlags flags;
        bool signalled;
    };
    // The default row also shows that resetting a fence which is already unsignalled succeeds and
    // leaves it that way.
    for (const Row& row : {Row{"default", 0, false}, Row{"signalled", VK_FENCE_CREATE_SIGNALED_BIT, true}}) {
        SCOPED_TRACE(row.name);
        auto fence = make_fence(row.flags);
        // A timeout of 0 only asks for the current state, so having a value here means the fence
        // is signalled.
        EXPECT_EQ(fence->wait(0).has_value(), row.signalled);
        const auto reset = fence->reset();
        ASSERT_TRUE(reset.has_value()) << debug_string(reset.error());
        EXPECT_FALSE(fence->wait(0).has_value());
    }
}

TEST_F(GpuSync, DroppingAFenceReturnsOnlyOnceTheDeviceIsIdle) {
    // Enough copying that the work is still running when the fence is dropped.
    constexpr VkDeviceSize size = 64 << 20;
    auto source = make_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0);
    auto target = make_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
    auto pool = make_command_pool();
    auto copy = end_or_fail(begin_or_fail(make_command_buffer(pool)).copy_buffer(source, target, {{0, 0, size}}));
    auto dropped = make_fence();
    // Signalled only after everything submitted before it.
    auto later = make_fence();
    // The order of the two submissions matters: later goes in second and without batches, so it
    // can signal only once the copy before it has finished.
    ASSERT_TRUE(queue().submit({batch({copy})}, dropped).has_value());
    ASSERT_TRUE(queue().submit({}, later).has_value());

    // This releases the shared_ptr and so drops the fence; it is not Fence::reset(), which would
    // be called through the arrow. A poll straight afterwards can succeed only if the drop itself
    // waited for the copy.
    dropped.reset();
    // The layer would also report destroying a fence still in use.
    EXPECT_TRUE(later->wait(0).has_value()) << "the device was still busy after the fence went";
}

TEST_F(GpuSync, SemaphoreOrdersTheBatchesOfOneSubmit) {
    std::vector<std::uint32_t> words(256);
    // Fills the words with 7 to 262. None of them is zero, so a target left zeroed cannot pass for
    // a copied one.
    std::iota(words.begin(), words.end(), 7u);
    constexpr VkDeviceSize size = 256 * sizeof(std::uint32_t);
    auto source = make_filled_buffer(words, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    // The first copy writes this buffer and the second reads it, hence both usages. The host does
    // not touch it, so no memory properties are asked for.
    auto middle = make_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
    auto target = make_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    auto pool = make_command_pool();
    auto first = end_or_fail(begin_or_fail(make_command_buffer(pool)).copy_buffer(source, middle, {{0, 0, size}}));
    // The barrier after the copy makes the transfer writes visible to host reads. Waiting on the
    // fence alone tells that the copy has finished, not that its writes can be seen by the host.
    auto second = end_or_fail(begin_or_fail(make_command_buffer(pool))
                                  .copy_buffer(middle, target, {{0, 0, size}})
                                  .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                                                    {{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT}},
                                                    {}, {}));
    auto copied = kartovo::unwrap(lla::Semaphore::create(device()));
    EXPECT_EQ(debug_string(*copied), "Semaphore { vulkan_semaphore: " + lla::debug_handle(copied->vulkan_semaphore()) +
                                         ", device: " + lla::debug_handle(device()->vulkan_device()) + " }");
    auto fence = make_fence();

    // The first batch signals the semaphore and the second holds back its transfer stage until
    // then. Without that pair the second copy could read middle before the first has filled it.
    // The single fence signals once both batches are done.
    const auto submitted = queue().submit(
        {batch({first}, {}, {copied}),
         batch({second}, {lla::WaitSemaphoreInfo::builder().semaphore(copied).stages(VK_PIPELINE_STAGE_TRANSFER_BIT).build()})},
        fence);
    ASSERT_TRUE(submitted.has_value()) << debug_string(submitted.error());
    ASSERT_TRUE(fence->wait().has_value());

    const std::vector<std::uint8_t> bytes = read_buffer(*target);
    std::vector<std::uint32_t> read(256);
    // Copies 1024 bytes, 256 words of 4 bytes each, into properly typed storage rather than
    // reading the byte vector through a cast pointer.
    std::memcpy(read.data(), bytes.data(), size);
    EXPECT_EQ(read, words);
}

TEST_F(GpuSync, BarriersConvertWithTheHandlesOfTheirResources) {
    auto buffer = make_buffer(256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0);
    // Source and destination get different masks and family indices, and offset differs from size,
    // so two swapped fields show up. The family indices need not exist on the device because the
    // barrier is only converted, not recorded.
    const VkBufferMemoryBarrier buffer_barrier = lla::vulkan_buffer_memory_barrier(lla::BufferMemoryBarrier::builder()
                                                                                      .src_access_mask(VK_ACCESS_HOST_WRITE_BIT)
                                                                                      .dst_access_mask(VK_ACCESS_TRANSFER_READ_BIT)
                                                                                      .src_queue_family_index(1)
                                                                                      .dst_queue_family_index(2)
                                                                                      .buffer(buffer)
                                                                                      .offset(16)
                                                                                      .size(32)
                                                                                      .build());
    EXPECT_EQ(buffer_barrier.sType, VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    EXPECT_EQ(buffer_barrier.pNext, nullptr);
    EXPECT_EQ(buffer_barrier.srcAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_HOST_WRITE_BIT));
    EXPECT_EQ(buffer_barrier.dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_READ_BIT));
    EXPECT_EQ(buffer_barrier.srcQueueFamilyIndex, 1u);
    EXPECT_EQ(buffer_barrier.dstQueueFamilyIndex, 2u);
    EXPECT_EQ(buffer_barrier.buffer, buffer->vulkan_buffer());
    EXPECT_EQ(buffer_barrier.offset, 16u);
    EXPECT_EQ(buffer_barrier.size, 32u);

    auto image = kartovo::unwrap(lla::Image::create(
        device(),
        lla::ImageCreateInfo::builder().format(VK_FORMAT_R8G8B8A8_UNORM).extent({4, 4}).usage(VK_IMAGE_USAGE_SAMPLED_BIT).build()));
    // After the aspect come base mip level 1, level count 2, base array layer 3 and layer count 4.
    // Four different numbers reveal a mix-up, and the image does not need to have such levels or
    // layers.
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 1, 2, 3, 4};
    const VkImageMemoryBarrier image_barrier = lla::vulkan_image_memory_barrier(lla::ImageMemoryBarrier::builder()
                                                                                   .src_access_mask(VK_ACCESS_TRANSFER_WRITE_BIT)
                                                                                   .dst_access_mask(VK_ACCESS_SHADER_READ_BIT)
                                                                                   .old_layout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)
                                                                                   .new_layout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
                                                                                   .src_queue_family_index(3)
                                                                                   .dst_queue_family_index(4)
                                                                                   .image(image)
                                                                                   .subresource_range(range)
                                                                                   .build());
    EXPECT_EQ(image_barrier.sType, VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    EXPECT_EQ(image_barrier.pNext, nullptr);
    EXPECT_EQ(image_barrier.srcAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
    EXPECT_EQ(image_barrier.dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT));
    EXPECT_EQ(image_barrier.oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(image_barrier.newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(image_barrier.srcQueueFamilyIndex, 3u);
    EXPECT_EQ(image_barrier.dstQueueFamilyIndex, 4u);
    EXPECT_EQ(image_barrier.image, image->vulkan_image());
    EXPECT_EQ(image_barrier.subresourceRange.baseMipLevel, 1u);
    EXPECT_EQ(image_barrier.subresourceRange.levelCount, 2u);
    EXPECT_EQ(image_barrier.subresourceRange.baseArrayLayer, 3u);
    EXPECT_EQ(image_barrier.subresourceRange.layerCount, 4u);
}

}  // namespace
}  // namespace lla_test
