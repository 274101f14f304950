#pragma once

// Window surfaces and swapchains.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <memory>

namespace lla {

LLA_BUILDER_DECLARE(SwapchainCreateInfoBuilder);
struct SwapchainCreateInfo {
    VkSwapchainCreateFlagsKHR flags = 0;  // Defaults to no flags.
    std::shared_ptr<Surface> surface;
    std::uint32_t min_image_count = 0;
    VkFormat image_format = VK_FORMAT_UNDEFINED;
    VkColorSpaceKHR image_color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    VkExtent2D image_extent{};
    std::uint32_t image_array_layers = 1;  // Defaults to 1.
    VkImageUsageFlags image_usage = 0;
    SharingMode image_sharing_mode;  // Defaults to SharingMode::Exclusive.
    VkSurfaceTransformFlagBitsKHR pre_transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    VkCompositeAlphaFlagBitsKHR composite_alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
    bool clipped = true;                      // Defaults to true.
    std::shared_ptr<Swapchain> old_swapchain;  // Defaults to none.
    static SwapchainCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SwapchainCreateInfoBuilder, SwapchainCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(surface, 1, required)
LLA_BUILDER_FIELD(min_image_count, 2, required)
LLA_BUILDER_FIELD(image_format, 3, required)
LLA_BUILDER_FIELD(image_color_space, 4, required)
LLA_BUILDER_FIELD(image_extent, 5, required)
LLA_BUILDER_FIELD(image_array_layers, 6, optional)
LLA_BUILDER_FIELD(image_usage, 7, required)
LLA_BUILDER_FIELD(image_sharing_mode, 8, optional)
LLA_BUILDER_FIELD(pre_transform, 9, required)
LLA_BUILDER_FIELD(composite_alpha, 10, required)
LLA_BUILDER_FIELD(present_mode, 11, required)
LLA_BUILDER_FIELD(clipped, 12, optional)
LLA_BUILDER_FIELD(old_swapchain, 13, optional)
LLA_BUILDER_END(SwapchainCreateInfoBuilder, SwapchainCreateInfo)

}  // namespace lla
