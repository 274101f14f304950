#pragma once

// Semaphores, fences and the memory barriers that recording inserts.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <memory>

namespace lla {

LLA_BUILDER_DECLARE(FenceCreateInfoBuilder);
struct FenceCreateInfo {
    VkFenceCreateFlags flags = 0;  // Defaults to no flags (unsignalled).
    static FenceCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(FenceCreateInfoBuilder, FenceCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_END(FenceCreateInfoBuilder, FenceCreateInfo)

LLA_BUILDER_DECLARE(BufferMemoryBarrierBuilder);
struct BufferMemoryBarrier {
    VkAccessFlags src_access_mask = 0;
    VkAccessFlags dst_access_mask = 0;
    std::uint32_t src_queue_family_index = 0;
    std::uint32_t dst_queue_family_index = 0;
    std::shared_ptr<Buffer> buffer;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    static BufferMemoryBarrierBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferMemoryBarrierBuilder, BufferMemoryBarrier)
LLA_BUILDER_FIELD(src_access_mask, 0, required)
LLA_BUILDER_FIELD(dst_access_mask, 1, required)
LLA_BUILDER_FIELD(src_queue_family_index, 2, required)
LLA_BUILDER_FIELD(dst_queue_family_index, 3, required)
LLA_BUILDER_FIELD(buffer, 4, required)
LLA_BUILDER_FIELD(offset, 5, required)
LLA_BUILDER_FIELD(size, 6, required)
LLA_BUILDER_END(BufferMemoryBarrierBuilder, BufferMemoryBarrier)

LLA_BUILDER_DECLARE(ImageMemoryBarrierBuilder);
struct ImageMemoryBarrier {
    VkAccessFlags src_access_mask = 0;
    VkAccessFlags dst_access_mask = 0;
    VkImageLayout old_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImageLayout new_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    std::uint32_t src_queue_family_index = 0;
    std::uint32_t dst_queue_family_index = 0;
    std::shared_ptr<Image> image;
    VkImageSubresourceRange subresource_range{};
    static ImageMemoryBarrierBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageMemoryBarrierBuilder, ImageMemoryBarrier)
LLA_BUILDER_FIELD(src_access_mask, 0, required)
LLA_BUILDER_FIELD(dst_access_mask, 1, required)
LLA_BUILDER_FIELD(old_layout, 2, required)
LLA_BUILDER_FIELD(new_layout, 3, required)
LLA_BUILDER_FIELD(src_queue_family_index, 4, required)
LLA_BUILDER_FIELD(dst_queue_family_index, 5, required)
LLA_BUILDER_FIELD(image, 6, required)
LLA_BUILDER_FIELD(subresource_range, 7, required)
LLA_BUILDER_END(ImageMemoryBarrierBuilder, ImageMemoryBarrier)

}  // namespace lla
