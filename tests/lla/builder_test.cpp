#include "engine/lla/info.hpp"

#include <gtest/gtest.h>

namespace lla {
namespace {

template <class B>
concept Builds = requires(B builder) { std::move(builder).build(); };

// Each `Can...` asks whether a setter can still be called on builder type B.
template <class B>
concept CanSetSize = requires(B builder) { std::move(builder).size(VkDeviceSize{1}); };
template <class B>
concept CanSetSharingMode = requires(B builder) { std::move(builder).sharing_mode(SharingMode{}); };

using EmptyBufferInfo = decltype(BufferCreateInfo::builder());
using SizedBufferInfo = decltype(BufferCreateInfo::builder().size(64));
using FullBufferInfo = decltype(BufferCreateInfo::builder().size(64).usage(VK_BUFFER_USAGE_TRANSFER_SRC_BIT));

TEST(BuilderTest, BuildNeedsEveryRequiredField) {
    static_assert(!Builds<EmptyBufferInfo>);
    static_assert(!Builds<SizedBufferInfo>);
    static_assert(!Builds<decltype(BufferCreateInfo::builder().usage(1).sharing_mode(SharingMode{}))>);
    static_assert(Builds<FullBufferInfo>);
    // Optional fields are not needed, in any order.
    static_assert(Builds<decltype(BufferCreateInfo::builder().flags(0).usage(1).size(4))>);

    static_assert(!Builds<decltype(ImageCreateInfo::builder().format(VK_FORMAT_R8_UNORM).usage(1))>);
    static_assert(!Builds<decltype(MemoryAllocateInfo::builder().allocation_size(1))>);
    static_assert(!Builds<decltype(ImageViewCreateInfo::builder().image(nullptr))>);
    static_assert(!Builds<decltype(QueueCreateInfo::builder().queue_family_index(0))>);
    static_assert(!Builds<decltype(DeviceCreateInfo::builder().enabled_features(std::nullopt))>);
    static_assert(!Builds<decltype(BufferViewCreateInfo::builder().buffer(nullptr).format(VK_FORMAT_R8_UNORM).offset(0))>);
    static_assert(!Builds<decltype(SwapchainInfo::builder().image_index(0))>);
    static_assert(!Builds<decltype(WaitSemaphoreInfo::builder().stages(0))>);
    static_assert(!Builds<decltype(SubmitInfo::builder().wait_semaphore_infos({}).signal_semaphores({}))>);
    static_assert(!Builds<decltype(PresentInfo::builder().wait_semaphores({}))>);
    // Every sampler field is required, the flags too.
    static_assert(!Builds<decltype(SamplerCreateInfo::builder()
                                       .mag_filter(VK_FILTER_LINEAR)
                                       .min_filter(VK_FILTER_LINEAR)
                                       .mipmap_mode(VK_SAMPLER_MIPMAP_MODE_LINEAR)
                                       .address_mode_u(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                       .address_mode_v(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                       .address_mode_w(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                       .mip_lod_bias(0.0f)
                                       .max_anisotropy(std::nullopt)
                                       .compare_op(std::nullopt)
                                       .min_lod(0.0f)
                                       .max_lod(0.0f)
                                       .border_color(VK_BORDER_COLOR_INT_OPAQUE_BLACK)
                                       .unnormalized_coordinates(false))>);
}

TEST(BuilderTest, SettingAFieldTwiceDoesNotCompile) {
    static_assert(CanSetSize<EmptyBufferInfo>);
    static_assert(!CanSetSize<SizedBufferInfo>);
    static_assert(!CanSetSize<FullBufferInfo>);
    static_assert(CanSetSharingMode<FullBufferInfo>);
    static_assert(!CanSetSharingMode<decltype(std::declval<FullBufferInfo>().sharing_mode(SharingMode{}))>);
}

TEST(BuilderTest, OptionalFieldsTakeTheirDefaults) {
    const BufferCreateInfo buffer = BufferCreateInfo::builder().size(256).usage(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT).build();
    EXPECT_EQ(buffer.flags, 0u);
    EXPECT_EQ(buffer.size, 256u);
    EXPECT_EQ(buffer.usage, static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    EXPECT_EQ(buffer.sharing_mode.vulkan_sharing_mode(), VK_SHARING_MODE_EXCLUSIVE);

    const ImageCreateInfo image =
        ImageCreateInfo::builder().format(VK_FORMAT_R8G8B8A8_UNORM).extent({16, 8}).usage(VK_IMAGE_USAGE_SAMPLED_BIT).build();
    EXPECT_EQ(image.flags, 0u);
    EXPECT_EQ(image.extent, Extent(16, 8));
    EXPECT_EQ(image.mip_levels, 1u);
    EXPECT_EQ(image.array_layers, 1u);
    EXPECT_EQ(image.samples, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(image.tiling, VK_IMAGE_TILING_OPTIMAL);
    EXPECT_EQ(image.initial_layout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(image.sharing_mode, SharingMode{});

    const ImageViewCreateInfo view = ImageViewCreateInfo::builder().image(nullptr).subresource_range({}).build();
    EXPECT_FALSE(view.view_type.has_value());
    EXPECT_FALSE(view.format.has_value());
    EXPECT_EQ(view.components.r, VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(view.components.a, VK_COMPONENT_SWIZZLE_IDENTITY);

    const DeviceCreateInfo device = DeviceCreateInfo::builder().queue_create_infos({}).build();
    EXPECT_TRUE(device.enabled_layer_names.empty());
    EXPECT_TRUE(device.enabled_extension_names.empty());
    EXPECT_FALSE(device.enabled_features.has_value());
}

TEST(BuilderTest, SettersKeepTheGivenValuesAndAnLvalueBuilderUnchanged) {
    const auto base = BufferCreateInfo::builder().size(32);
    const BufferCreateInfo a = base.usage(VK_BUFFER_USAGE_INDEX_BUFFER_BIT).build();
    const BufferCreateInfo b =
        base.usage(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT).sharing_mode(SharingMode::Concurrent{{0, 2}}).build();
    EXPECT_EQ(a.usage, static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_INDEX_BUFFER_BIT));
    EXPECT_EQ(b.usage, static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
    EXPECT_EQ(a.size, 32u);
    EXPECT_EQ(b.sharing_mode.queue_family_indices(), (std::vector<std::uint32_t>{0, 2}));
}

}  // namespace
}  // namespace lla
