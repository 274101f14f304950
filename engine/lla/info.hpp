#pragma once

// The create-info, begin-info, submit-info and barrier values of the Vulkan object
// layer, each made through its typed builder:
//
//   auto info = BufferCreateInfo::builder().size(1024).usage(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT).build();
//
// Fields carry the names of the Vulkan members. Every field is required unless its
// comment gives a default. Lists are owned by the value; objects are held shared.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lla {

// ---------------------------------------------------------------------------
// Devices and queues

LLA_BUILDER_DECLARE(QueueCreateInfoBuilder);
struct QueueCreateInfo {
    VkDeviceQueueCreateFlags flags = 0;  // Defaults to no flags.
    std::uint32_t queue_family_index = 0;
    std::vector<float> queue_priorities;
    static QueueCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(QueueCreateInfoBuilder, QueueCreateInfo, builder_required(1, 2))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(queue_family_index, 1)
LLA_BUILDER_FIELD(queue_priorities, 2)
LLA_BUILDER_END(QueueCreateInfoBuilder, QueueCreateInfo)

LLA_BUILDER_DECLARE(DeviceCreateInfoBuilder);
struct DeviceCreateInfo {
    std::vector<QueueCreateInfo> queue_create_infos;
    std::vector<std::string> enabled_layer_names;      // Defaults to none.
    std::vector<std::string> enabled_extension_names;  // Defaults to none.
    // Defaults to none, which enables every feature the physical device supports.
    std::optional<VkPhysicalDeviceFeatures> enabled_features;
    static DeviceCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DeviceCreateInfoBuilder, DeviceCreateInfo, builder_required(0))
LLA_BUILDER_FIELD(queue_create_infos, 0)
LLA_BUILDER_FIELD(enabled_layer_names, 1)
LLA_BUILDER_FIELD(enabled_extension_names, 2)
LLA_BUILDER_FIELD(enabled_features, 3)
LLA_BUILDER_END(DeviceCreateInfoBuilder, DeviceCreateInfo)

LLA_BUILDER_DECLARE(WaitSemaphoreInfoBuilder);
struct WaitSemaphoreInfo {
    std::shared_ptr<Semaphore> semaphore;
    VkPipelineStageFlags stages = 0;
    static WaitSemaphoreInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(WaitSemaphoreInfoBuilder, WaitSemaphoreInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(semaphore, 0)
LLA_BUILDER_FIELD(stages, 1)
LLA_BUILDER_END(WaitSemaphoreInfoBuilder, WaitSemaphoreInfo)

LLA_BUILDER_DECLARE(SubmitInfoBuilder);
struct SubmitInfo {
    std::vector<WaitSemaphoreInfo> wait_semaphore_infos;
    std::vector<std::shared_ptr<Semaphore>> signal_semaphores;
    std::vector<std::shared_ptr<CommandBuffer>> command_buffers;
    static SubmitInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SubmitInfoBuilder, SubmitInfo, builder_required(0, 1, 2))
LLA_BUILDER_FIELD(wait_semaphore_infos, 0)
LLA_BUILDER_FIELD(signal_semaphores, 1)
LLA_BUILDER_FIELD(command_buffers, 2)
LLA_BUILDER_END(SubmitInfoBuilder, SubmitInfo)

LLA_BUILDER_DECLARE(SwapchainInfoBuilder);
struct SwapchainInfo {
    std::shared_ptr<Swapchain> swapchain;
    std::uint32_t image_index = 0;
    static SwapchainInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SwapchainInfoBuilder, SwapchainInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(swapchain, 0)
LLA_BUILDER_FIELD(image_index, 1)
LLA_BUILDER_END(SwapchainInfoBuilder, SwapchainInfo)

LLA_BUILDER_DECLARE(PresentInfoBuilder);
struct PresentInfo {
    std::vector<std::shared_ptr<Semaphore>> wait_semaphores;
    std::vector<SwapchainInfo> swapchain_infos;
    static PresentInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(PresentInfoBuilder, PresentInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(wait_semaphores, 0)
LLA_BUILDER_FIELD(swapchain_infos, 1)
LLA_BUILDER_END(PresentInfoBuilder, PresentInfo)

// ---------------------------------------------------------------------------
// Buffers, images, samplers and memory

LLA_BUILDER_DECLARE(BufferCreateInfoBuilder);
struct BufferCreateInfo {
    VkBufferCreateFlags flags = 0;  // Defaults to no flags.
    VkDeviceSize size = 0;
    VkBufferUsageFlags usage = 0;
    SharingMode sharing_mode;  // Defaults to SharingMode::Exclusive.
    static BufferCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferCreateInfoBuilder, BufferCreateInfo, builder_required(1, 2))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(size, 1)
LLA_BUILDER_FIELD(usage, 2)
LLA_BUILDER_FIELD(sharing_mode, 3)
LLA_BUILDER_END(BufferCreateInfoBuilder, BufferCreateInfo)

LLA_BUILDER_DECLARE(BufferViewCreateInfoBuilder);
struct BufferViewCreateInfo {
    std::shared_ptr<Buffer> buffer;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkDeviceSize offset = 0;
    VkDeviceSize range = 0;
    static BufferViewCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferViewCreateInfoBuilder, BufferViewCreateInfo, builder_required(0, 1, 2, 3))
LLA_BUILDER_FIELD(buffer, 0)
LLA_BUILDER_FIELD(format, 1)
LLA_BUILDER_FIELD(offset, 2)
LLA_BUILDER_FIELD(range, 3)
LLA_BUILDER_END(BufferViewCreateInfoBuilder, BufferViewCreateInfo)

LLA_BUILDER_DECLARE(ImageCreateInfoBuilder);
struct ImageCreateInfo {
    VkImageCreateFlags flags = 0;  // Defaults to no flags.
    VkFormat format = VK_FORMAT_UNDEFINED;
    Extent extent = Extent::Type2D{0, 0};
    std::uint32_t mip_levels = 1;                              // Defaults to 1.
    std::uint32_t array_layers = 1;                            // Defaults to 1.
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;     // Defaults to one sample.
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;            // Defaults to optimal tiling.
    VkImageUsageFlags usage = 0;
    SharingMode sharing_mode;                                  // Defaults to SharingMode::Exclusive.
    VkImageLayout initial_layout = VK_IMAGE_LAYOUT_UNDEFINED;  // Defaults to undefined.
    static ImageCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageCreateInfoBuilder, ImageCreateInfo, builder_required(1, 2, 7))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(format, 1)
LLA_BUILDER_FIELD(extent, 2)
LLA_BUILDER_FIELD(mip_levels, 3)
LLA_BUILDER_FIELD(array_layers, 4)
LLA_BUILDER_FIELD(samples, 5)
LLA_BUILDER_FIELD(tiling, 6)
LLA_BUILDER_FIELD(usage, 7)
LLA_BUILDER_FIELD(sharing_mode, 8)
LLA_BUILDER_FIELD(initial_layout, 9)
LLA_BUILDER_END(ImageCreateInfoBuilder, ImageCreateInfo)

// The identity mapping of every component.
inline constexpr VkComponentMapping identity_components = {
    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
    VK_COMPONENT_SWIZZLE_IDENTITY};

LLA_BUILDER_DECLARE(ImageViewCreateInfoBuilder);
struct ImageViewCreateInfo {
    VkImageViewCreateFlags flags = 0;  // Defaults to no flags.
    std::shared_ptr<Image> image;
    std::optional<VkImageViewType> view_type;  // Defaults to the image's dimensionality.
    std::optional<VkFormat> format;            // Defaults to the image's format.
    VkComponentMapping components = identity_components;  // Defaults to identity.
    VkImageSubresourceRange subresource_range{};
    static ImageViewCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageViewCreateInfoBuilder, ImageViewCreateInfo, builder_required(1, 5))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(image, 1)
LLA_BUILDER_FIELD(view_type, 2)
LLA_BUILDER_FIELD(format, 3)
LLA_BUILDER_FIELD(components, 4)
LLA_BUILDER_FIELD(subresource_range, 5)
LLA_BUILDER_END(ImageViewCreateInfoBuilder, ImageViewCreateInfo)

LLA_BUILDER_DECLARE(SamplerCreateInfoBuilder);
struct SamplerCreateInfo {
    VkSamplerCreateFlags flags = 0;
    VkFilter mag_filter = VK_FILTER_NEAREST;
    VkFilter min_filter = VK_FILTER_NEAREST;
    VkSamplerMipmapMode mipmap_mode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    VkSamplerAddressMode address_mode_u = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    VkSamplerAddressMode address_mode_v = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    VkSamplerAddressMode address_mode_w = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    float mip_lod_bias = 0.0f;
    // A value enables anisotropic filtering up to it; none disables it.
    std::optional<float> max_anisotropy;
    // A value enables depth comparison with it; none disables it.
    std::optional<VkCompareOp> compare_op;
    float min_lod = 0.0f;
    float max_lod = 0.0f;
    VkBorderColor border_color = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    bool unnormalized_coordinates = false;
    static SamplerCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SamplerCreateInfoBuilder, SamplerCreateInfo,
                  builder_required(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13))
LLA_BUILDER_FIELD(flags, 0)
LLA_BUILDER_FIELD(mag_filter, 1)
LLA_BUILDER_FIELD(min_filter, 2)
LLA_BUILDER_FIELD(mipmap_mode, 3)
LLA_BUILDER_FIELD(address_mode_u, 4)
LLA_BUILDER_FIELD(address_mode_v, 5)
LLA_BUILDER_FIELD(address_mode_w, 6)
LLA_BUILDER_FIELD(mip_lod_bias, 7)
LLA_BUILDER_FIELD(max_anisotropy, 8)
LLA_BUILDER_FIELD(compare_op, 9)
LLA_BUILDER_FIELD(min_lod, 10)
LLA_BUILDER_FIELD(max_lod, 11)
LLA_BUILDER_FIELD(border_color, 12)
LLA_BUILDER_FIELD(unnormalized_coordinates, 13)
LLA_BUILDER_END(SamplerCreateInfoBuilder, SamplerCreateInfo)

LLA_BUILDER_DECLARE(MemoryAllocateInfoBuilder);
struct MemoryAllocateInfo {
    VkDeviceSize allocation_size = 0;
    std::uint32_t memory_type_index = 0;
    static MemoryAllocateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(MemoryAllocateInfoBuilder, MemoryAllocateInfo, builder_required(0, 1))
LLA_BUILDER_FIELD(allocation_size, 0)
LLA_BUILDER_FIELD(memory_type_index, 1)
LLA_BUILDER_END(MemoryAllocateInfoBuilder, MemoryAllocateInfo)

}  // namespace lla
