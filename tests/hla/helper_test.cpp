/*
 * Runs the one-time command helpers (buffer copy, buffer-to-image copy and layout transition) on
 * the fixture's device and, for the copies, reads the result back. Each test makes a pool for the
 * queue's family and passes it with the queue to the helpers. The texel upload has to chain its
 * layouts: undefined to transfer destination, then the copy, then on to the shader-read layout in
 * which the image is read. Layout pairs that the helper does not support must end the process.
 */
#include "engine/hla/image/helper.hpp"
#include "engine/hla/image/image.hpp"
#include "engine/lla/memory.hpp"
#include "tests/hla/engine_gpu.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace hla {
namespace {

class GpuOneTimeCommands : public test::EngineGpuTest {
protected:
    // The checks are EXPECT because an ASSERT cannot be used in a function that returns a value. A
    // failed creation is recorded and gives null.
    std::shared_ptr<lla::CommandPool> make_pool() {
        auto pool = create_command_pool(device(), queue().family_index());
        EXPECT_TRUE(pool.has_value()) << debug_string(pool.error());
        if (pool) {
            // Without the reset flag, a command buffer of this pool cannot be recorded a second
            // time on its own.
            EXPECT_EQ((*pool)->flags(), 0u);
        }
        return pool ? *pool : nullptr;
    }

    // A host-visible buffer holding `bytes`, followed by zeros up to `size`.
    std::shared_ptr<lla::Buffer> make_filled_buffer(const std::vector<std::uint8_t>& bytes, VkDeviceSize size,
                                                    VkBufferUsageFlags usage) {
        auto buffer = make_bound_buffer(size, usage, HvHc::flags());
        // Maps the whole memory block, which may be larger than the buffer because of Vulkan's
        // size and alignment requirements.
        auto mapped = lla::map<std::uint8_t>(buffer->memory(), 0, buffer->memory()->size());
        EXPECT_TRUE(mapped.has_value());
        if (mapped) {
            // New device memory has undefined contents, so zeros go in first and the bytes over
            // them. The caller keeps `bytes` within `size`.
            std::memset(mapped->data().data(), 0, mapped->size());
            std::memcpy(mapped->data().data(), bytes.data(), bytes.size());
        }
        return buffer;
    }
};

// The values rise by one and wrap after 255: counting(256, 1) gives 1 to 255 and then 0.
// Neighbouring bytes differ, so shifted data shows.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST_F(GpuOneTimeCommands, CopiesTheGivenSizeFromTheStart) {
    auto pool = make_pool();
    const std::vector<std::uint8_t> source = counting(256, 1);
    auto src = make_filled_buffer(source, 256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    auto dst = make_filled_buffer({}, 256, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT);

    const auto copied = copy_buffer(pool, queue(), src, dst, 192);
    ASSERT_TRUE(copied.has_value()) << debug_string(copied.error());

    // Bytes 0 to 191 must be 1 to 192 and the last 64 must still be zero. The source holds 193 to
    // 255 and then 0 there, so a copy of the full 256 bytes would fail.
    std::vector<std::uint8_t> expected(source.begin(), source.begin() + 192);
    expected.resize(256, 0);
    EXPECT_EQ(read_back(dst, 256), expected);
}

TEST_F(GpuOneTimeCommands, UploadsTexelsThroughTransitionsOnOnePool) {
    // Odd sizes, so that a copy that is not tightly packed or not over the whole
    // extent shows.
    constexpr std::uint32_t width = 5;
    constexpr std::uint32_t height = 3;
    // 4 bytes for each of 15 texels make 60 bytes with the values 7 to 66. No value repeats, so a
    // misplaced row or texel changes the result.
    const std::vector<std::uint8_t> texels = counting(4 * width * height, 7);
    auto staging = make_filled_buffer(texels, texels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    auto image = ImageArtifact::new_plain<RGBA8Unorm, TsTdSa, NLayers1>(
        device(), artifact::BuilderId(this), width, height, 1, Samples1, allocator_state());
    ASSERT_TRUE(image.has_value()) << debug_string(image.error());

    // Three helpers on one pool without the reset flag: each records a command
    // buffer of its own.
    auto pool = make_pool();
    // Starting from the undefined layout lets the old contents be dropped, which is fine as
    // nothing has been written yet. This has to come before the copy, which needs the image in a
    // layout that accepts transfers.
    auto to_transfer = transition_image_layout(pool, queue(), image->image, VK_IMAGE_LAYOUT_UNDEFINED,
                                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    ASSERT_TRUE(to_transfer.has_value()) << debug_string(to_transfer.error());
    auto copied = copy_buffer_to_image(pool, queue(), staging, image->image);
    ASSERT_TRUE(copied.has_value()) << debug_string(copied.error());
    // The old layout must name the one the image is really in; giving undefined here would allow
    // the driver to discard the copied texels.
    auto to_shader = transition_image_layout(pool, queue(), image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    ASSERT_TRUE(to_shader.has_value()) << debug_string(to_shader.error());

    // The layer checks that the layout read back from is the one the helpers left.
    EXPECT_EQ(read_back_image(image->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL), texels);
}

TEST_F(GpuOneTimeCommands, DepthImagesAreTransitionedWithTheAspectsOfTheirFormat) {
    // Colour for a depth image is invalid, and depth alone for a depth-stencil one.
    auto pool = make_pool();
    // The argument serves only to deduce the format F. A failed ASSERT returns from the lambda
    // alone, so the other formats are still tried.
    const auto transition_both_ways = [&]<class F>(F) {
        SCOPED_TRACE(F::name);
        auto image = ImageArtifact::new_plain<F, TdSa, NLayers1>(device(), artifact::BuilderId(this), 4, 4, 1,
                                                                 Samples1, allocator_state());
        ASSERT_TRUE(image.has_value()) << debug_string(image.error());
        auto to_transfer = transition_image_layout(pool, queue(), image->image, VK_IMAGE_LAYOUT_UNDEFINED,
                                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        ASSERT_TRUE(to_transfer.has_value()) << debug_string(to_transfer.error());
        auto to_shader = transition_image_layout(pool, queue(), image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        ASSERT_TRUE(to_shader.has_value()) << debug_string(to_shader.error());
    };
    // The first format has depth alone and the other two have depth and stencil, so both aspect
    // masks are used.
    transition_both_ways(D32Sfloat{});
    transition_both_ways(D32SfloatS8Uint{});
    transition_both_ways(D24UnormS8Uint{});
}

TEST_F(GpuOneTimeCommands, OtherLayoutTransitionsStop) {
    // The threadsafe style runs the test binary again for each death check. A plain fork would
    // copy only the calling thread, which is risky once a graphics driver may have started others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pool = make_pool();
    auto image = make_image(4, 4, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    struct Row {
        VkImageLayout old_layout;
        VkImageLayout new_layout;
    };
    // The reverse of a supported pair, a shortcut that skips the transfer layout, and a target
    // layout that neither supported pair has.
    const Row rows[] = {
        {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.old_layout) + " to " + std::to_string(row.new_layout));
        // Passes only if the call exits with code 101; a helper that returned an error instead
        // would fail. The anchors require the message to be everything written to stderr.
        EXPECT_EXIT((void)transition_image_layout(pool, queue(), image, row.old_layout, row.new_layout),
                    testing::ExitedWithCode(101), "^Unsupported layout transition\n$");
    }
}

}  // namespace
}  // namespace hla
