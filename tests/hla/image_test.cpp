/*
 * Creates plain images through ImageArtifact::new_plain and checks the image, its memory and the
 * recorded details, on success and on a failed allocation. Format, usage and layer count are given
 * as template arguments; size, mip levels and samples are given at run time. The success cases use
 * the fixture's allocator state, whose id counter and memory types show what was allocated. The
 * failure case passes a state that refuses every request, to show that its error comes back to the
 * caller.
 */
#include "engine/hla/image/image.hpp"
#include "tests/hla/engine_gpu.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hla {
namespace {

class GpuImageArtifact : public test::EngineGpuTest {
protected:
    // Makes a plain image with the markers and checks what every plain image is.
    template <ImageFormat F, ImageUsage U, ImageNLayers K>
    void expect_plain(std::uint32_t width, std::uint32_t height, std::uint32_t n_mip_levels, Samples samples) {
        SCOPED_TRACE(std::string(F::name) + " " + U::name + " " + K::name);
        // Read before the image is made, so that the rise by exactly one checked below shows a
        // single new allocation. Its address also gives the builder id a distinct identity.
        const std::uint64_t before = allocator_state().next_id();
        const artifact::BuilderId id(&before);
        auto made = ImageArtifact::new_plain<F, U, K>(device(), id, width, height, n_mip_levels, samples,
                                                      allocator_state());
        // A failed ASSERT leaves only this helper, so the caller's remaining images are still
        // tried.
        ASSERT_TRUE(made.has_value()) << debug_string(made.error());
        const lla::Image& image = *made->image;
        EXPECT_EQ(image.format(), F::vulkan_format());
        EXPECT_EQ(image.extent(), lla::Extent(width, height));
        EXPECT_EQ(image.device(), device());
        EXPECT_EQ(made->builder_id, id);
        EXPECT_EQ(made->n_mip_levels, n_mip_levels);
        EXPECT_EQ(made->samples, samples);
        EXPECT_FALSE(made->presentable);
        // Its own device-local block from the allocator, which the image holds.
        ASSERT_NE(made->allocation, nullptr);
        EXPECT_EQ(image.bound_memory(), made->allocation);
        EXPECT_EQ(allocator_state().next_id(), before + 1);
        const auto& types = allocator_state().gpu_state()->available_mem_props.memoryTypes;
        EXPECT_NE(types[made->allocation->memory_type_index()].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0u);
        const std::string shown = debug_string(*made);
        // Handles differ from run to run, so the expected text is put together from the live ones.
        EXPECT_EQ(shown, "ImageArtifact { image: " + lla::debug_handle(image.vulkan_image()) + ", allocation: Some(" +
                             lla::debug_handle(made->allocation->vulkan_device_memory()) +
                             "), builder_id: " + artifact::debug_string(id) + ", n_mip_levels: " +
                             std::to_string(n_mip_levels) + ", samples: " + debug_string(samples) +
                             ", presentable: false }");
    }
};

TEST_F(GpuImageArtifact, PlainImagesOfDepthAndColour) {
    // The layer checks each create info: format, usage, levels, layers and samples
    // must fit together.
    expect_plain<D32Sfloat, Da, NLayers1>(64, 48, 1, Samples1);
    // Three levels fit this size: 32x16, 16x8 and 8x4.
    expect_plain<RGBA8Unorm, TsTdSa, NLayers2>(32, 16, 3, Samples1);
    // Vulkan allows more than one sample only with a single mip level, hence the 1 beside
    // Samples4.
    expect_plain<RGBA8Unorm, Ca, NLayers1>(20, 10, 1, Samples4);
}

// A state that refuses every allocation.
class RefusingState final : public AllocatorState {
public:
    void set_gpu(const GpuArtifact&) override {}
    std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> allocate_memory_for_buffer(
        lla::Buffer&, VkMemoryPropertyFlags) override {
        return std::unexpected(NoSuitableMemoryType{});
    }
    std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> allocate_memory_for_image(
        lla::Image&, VkMemoryPropertyFlags flags) override {
        // Noted before refusing, so the test can still see which memory properties were requested.
        asked_flags = flags;
        return std::unexpected(NoSuitableMemoryType{});
    }
    std::string debug_text() const override { return "RefusingState"; }

    VkMemoryPropertyFlags asked_flags = 0;
};

TEST_F(GpuImageArtifact, AnAllocationFailureIsTheImagesError) {
    RefusingState refusing;
    // The device is real, so the image itself can be created and only its memory is refused.
    auto made = ImageArtifact::new_plain<RGBA8Unorm, Sa, NLayers1>(device(), artifact::BuilderId(this), 8, 8, 1,
                                                                   Samples1, refusing);
    ASSERT_FALSE(made.has_value());
    // The allocator's error must arrive unchanged inside the image error, not replaced by a
    // general one.
    EXPECT_EQ(made.error(), CreateImageError(NoSuitableMemoryType{}));
    EXPECT_EQ(refusing.asked_flags, Dl::flags());
}

}  // namespace
}  // namespace hla
