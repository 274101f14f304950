#include "engine/hla/present.hpp"

#include "base/stop.hpp"

#include <algorithm>
#include <limits>

namespace hla {

std::expected<SwapchainSupport, QuerySwapchainSupportError> SwapchainSupport::create(
    const lla::PhysicalDevice& physical_device, const lla::Surface& surface) {
    auto capabilities = physical_device.get_surface_capabilities(surface);
    if (!capabilities) {
        return std::unexpected(QuerySwapchainSupportError(capabilities.error()));
    }
    auto formats = physical_device.get_surface_formats(surface);
    if (!formats) {
        return std::unexpected(QuerySwapchainSupportError(formats.error()));
    }
    auto present_modes = physical_device.get_surface_present_modes(surface);
    if (!present_modes) {
        return std::unexpected(QuerySwapchainSupportError(present_modes.error()));
    }
    return SwapchainSupport{*capabilities, std::move(*formats), std::move(*present_modes)};
}

std::expected<VkSurfaceFormatKHR, NoSuitableSurfaceFormatFound> SwapchainSupport::select_surface_format() const {
    if (surface_formats.empty()) {
        kartovo::stop("A surface lists no formats");
    }
    constexpr VkSurfaceFormatKHR wanted{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const bool listed = std::ranges::any_of(surface_formats, [&](const VkSurfaceFormatKHR& format) {
        return format.format == wanted.format && format.colorSpace == wanted.colorSpace;
    });
    if (listed || surface_formats.front().format == VK_FORMAT_UNDEFINED) {
        return wanted;
    }
    return std::unexpected(NoSuitableSurfaceFormatFound{});
}

namespace {

int present_mode_rank(VkPresentModeKHR mode) {
    switch (mode) {
    case VK_PRESENT_MODE_MAILBOX_KHR: return 3;
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return 2;
    case VK_PRESENT_MODE_FIFO_KHR: return 1;
    default: return 0;
    }
}

}  // namespace

std::expected<VkPresentModeKHR, NoSuitablePresentModeFound> SwapchainSupport::select_present_mode() const {
    if (present_modes.empty()) {
        return std::unexpected(NoSuitablePresentModeFound{});
    }
    VkPresentModeKHR best = present_modes.front();
    for (const VkPresentModeKHR mode : present_modes) {
        if (present_mode_rank(mode) >= present_mode_rank(best)) {
            best = mode;
        }
    }
    return best;
}

std::uint32_t SwapchainSupport::choose_n_images() const {
    const std::uint32_t wanted = capabilities.minImageCount + 1;
    if (capabilities.maxImageCount != 0 && capabilities.maxImageCount < wanted) {
        return capabilities.maxImageCount;
    }
    return wanted;
}

VkExtent2D SwapchainSupport::choose_extent(std::uint32_t window_width, std::uint32_t window_height) const {
    if (capabilities.currentExtent.width != std::numeric_limits<std::uint32_t>::max()) {
        return capabilities.currentExtent;
    }
    // The upper bound first, so that limits with min > max end at the minimum.
    const auto clamp = [](std::uint32_t value, std::uint32_t low, std::uint32_t high) {
        return std::max(std::min(value, high), low);
    };
    return VkExtent2D{
        clamp(window_width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
        clamp(window_height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height),
    };
}

}  // namespace hla
