/*
 * Wraps window surfaces and swapchains in shared objects that own their Vulkan handle, and turns
 * the result codes of an acquire into typed outcomes. The extension commands may be absent from an
 * instance or device, so making a wrapper checks for them first, stops the program without them,
 * and otherwise copies the command table into the new object. Ownership runs upward: images hold
 * the swapchain, the swapchain holds its surface and device, and the surface holds its instance,
 * so what a destructor needs is still there when it runs.
 */
#include "engine/lla/surface.hpp"

#include "base/stop.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/instance.hpp"
#include "engine/lla/sync.hpp"

#include <vector>

namespace lla {

// ---------------------------------------------------------------------------
// Surface

std::shared_ptr<Surface> Surface::from_raw_parts(VkSurfaceKHR raw, std::shared_ptr<Instance> instance) {
    const auto& commands = instance->surface_commands();
    if (!commands) {
        kartovo::stop("A surface needs an instance created with VK_KHR_surface");
    }
    // Moving `instance` hands over the share and leaves the Instance itself in place, so
    // `commands` can be read in the same call.
    return std::shared_ptr<Surface>(new Surface(*commands, raw, std::move(instance)));
}

Surface::~Surface() {
    commands_.vkDestroySurfaceKHR(instance_->vulkan_instance(), handle_, nullptr);
}

std::string debug_string(const Surface& surface) {
    return "Surface { vulkan_surface: " + debug_handle(surface.vulkan_surface()) +
           ", instance: " + debug_handle(surface.instance()->vulkan_instance()) + " }";
}

// ---------------------------------------------------------------------------
// Acquiring

std::optional<std::uint32_t> AcquireResult::image_index() const {
    // `get_if` gives null when the variant holds another case, so the test and the access are one
    // step.
    if (const auto* optimal = std::get_if<Optimal>(&value_)) {
        return optimal->image_index;
    }
    if (const auto* suboptimal = std::get_if<Suboptimal>(&value_)) {
        return suboptimal->image_index;
    }
    return std::nullopt;
}

std::string debug_string(const AcquireResult& result) {
    if (const auto* optimal = std::get_if<AcquireResult::Optimal>(&result.value())) {
        return "Optimal(" + std::to_string(optimal->image_index) + ")";
    }
    if (const auto* suboptimal = std::get_if<AcquireResult::Suboptimal>(&result.value())) {
        return "Suboptimal(" + std::to_string(suboptimal->image_index) + ")";
    }
    // Two cases are left, so one test tells them apart. A further alternative added to the variant
    // would print as Timeout unless it is handled above.
    return std::holds_alternative<AcquireResult::NotReady>(result.value()) ? "NotReady" : "Timeout";
}

std::expected<AcquireResult, AcquireNextImageError> acquire_outcome(VkResult result, std::uint32_t image_index) {
    // VK_SUBOPTIMAL_KHR, VK_NOT_READY and VK_TIMEOUT are not errors in Vulkan, so a plain
    // comparison with VK_SUCCESS would misfile them. The index counts only for the first two
    // cases: VK_TIMEOUT with index 0 gives Timeout and the 0 is dropped.
    switch (result) {
    case VK_SUCCESS: return AcquireResult::Optimal{image_index};
    case VK_SUBOPTIMAL_KHR: return AcquireResult::Suboptimal{image_index};
    case VK_NOT_READY: return AcquireResult::NotReady{};
    case VK_TIMEOUT: return AcquireResult::Timeout{};
    // VK_ERROR_OUT_OF_DATE_KHR comes this way, so a swapchain that can no longer present shows up
    // as an error, unlike Suboptimal.
    default: return std::unexpected(AcquireNextImageError::from_result(result));
    }
}

// ---------------------------------------------------------------------------
// Swapchain

namespace {

// The returned reference is good only as long as the table behind it, so callers keep the device
// alive until the Swapchain constructor has made its copy.
const SwapchainCommands& swapchain_commands_of(const Device& device) {
    const auto& commands = device.swapchain_commands();
    if (!commands) {
        kartovo::stop("A swapchain needs a device created with VK_KHR_swapchain");
    }
    return *commands;
}

}  // namespace

std::expected<std::shared_ptr<Swapchain>, CreateSwapchainError> Swapchain::create(std::shared_ptr<Device> device,
                                                                                   SwapchainCreateInfo info) {
    const SwapchainCommands& commands = swapchain_commands_of(*device);
    // `create_info` will point into this list, so `info.image_sharing_mode` must stay untouched
    // until the create call has returned.
    const auto& families = info.image_sharing_mode.queue_family_indices();
    VkSwapchainCreateInfoKHR create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    create_info.flags = info.flags;
    create_info.surface = info.surface->vulkan_surface();
    create_info.minImageCount = info.min_image_count;
    create_info.imageFormat = info.image_format;
    create_info.imageColorSpace = info.image_color_space;
    create_info.imageExtent = info.image_extent;
    create_info.imageArrayLayers = info.image_array_layers;
    create_info.imageUsage = info.image_usage;
    create_info.imageSharingMode = info.image_sharing_mode.vulkan_sharing_mode();
    // Vulkan reads the family list only for concurrent sharing and ignores it for exclusive
    // sharing.
    create_info.queueFamilyIndexCount = static_cast<std::uint32_t>(families.size());
    create_info.pQueueFamilyIndices = families.data();
    create_info.preTransform = info.pre_transform;
    create_info.compositeAlpha = info.composite_alpha;
    create_info.presentMode = info.present_mode;
    create_info.clipped = info.clipped ? VK_TRUE : VK_FALSE;
    create_info.oldSwapchain = info.old_swapchain ? info.old_swapchain->vulkan_swapchain() : VK_NULL_HANDLE;
    VkSwapchainKHR handle = VK_NULL_HANDLE;
    const VkResult result = commands.vkCreateSwapchainKHR(device->vulkan_device(), &create_info, nullptr, &handle);
    // The old swapchain is retired now, whatever the result; when it dies is the
    // caller's decision alone.
    info.old_swapchain.reset();
    // Tested only after the old handle is dropped, so success and failure both release it.
    if (result != VK_SUCCESS) {
        return std::unexpected(CreateSwapchainError::from_result(result));
    }
    // Format and extent are kept from the request, so the accessors can answer without asking
    // Vulkan.
    return std::shared_ptr<Swapchain>(new Swapchain(commands, handle, std::move(info.surface), std::move(device),
                                                    info.image_format, info.image_extent));
}

std::shared_ptr<Swapchain> Swapchain::from_raw_parts(VkSwapchainKHR raw, std::shared_ptr<Surface> surface,
                                                     std::shared_ptr<Device> device, VkFormat format,
                                                     VkExtent2D extent) {
    const SwapchainCommands& commands = swapchain_commands_of(*device);
    // No Vulkan call is made here: format and extent are stored as given, so they must match what
    // `raw` was created with.
    return std::shared_ptr<Swapchain>(
        new Swapchain(commands, raw, std::move(surface), std::move(device), format, extent));
}

Swapchain::~Swapchain() {
    // Vulkan wants a swapchain gone before its surface. `surface_` is released only after this
    // body, which keeps that order.
    commands_.vkDestroySwapchainKHR(device_->vulkan_device(), handle_, nullptr);
}

std::expected<Enumeration<std::shared_ptr<Image>>, GetSwapchainImagesError> Swapchain::get_images(
    const std::shared_ptr<Swapchain>& swapchain) {
    const VkDevice device = swapchain->device_->vulkan_device();
    const auto get = swapchain->commands_.vkGetSwapchainImagesKHR;
    std::uint32_t count = 0;
    // The first call passes no array and only asks for the count; the second fills the array. With
    // a count of 3, `handles` gets 3 slots and the second call may write at most 3.
    VkResult result = get(device, swapchain->handle_, &count, nullptr);
    std::vector<VkImage> handles;
    if (result == VK_SUCCESS) {
        handles.resize(count);
        result = get(device, swapchain->handle_, &count, handles.data());
        // The second call sets `count` to the number it wrote, so this cuts off unused slots: 3
        // slots with 2 written become 2.
        handles.resize(count);
    }
    // VK_INCOMPLETE means the array was too short for all images, but the handles written are
    // valid, so they are still wrapped below.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
        if (result != VK_ERROR_OUT_OF_HOST_MEMORY && result != VK_ERROR_OUT_OF_DEVICE_MEMORY) {
            kartovo::stop("vkGetSwapchainImagesKHR answered a code it does not list: " +
                          debug_string(Other::from_result(result)));
        }
        return std::unexpected(GetSwapchainImagesError::from_result(result));
    }
    std::vector<std::shared_ptr<Image>> images;
    images.reserve(handles.size());
    for (const VkImage handle : handles) {
        // One image kept by a caller is enough to keep the swapchain alive. Calling `get_images`
        // again makes new wrappers around the same Vulkan images.
        images.push_back(Image::from_raw_parts_with_swapchain(handle, swapchain));
    }
    if (result == VK_INCOMPLETE) {
        return Enumeration<std::shared_ptr<Image>>::new_incomplete(std::move(images));
    }
    return Enumeration<std::shared_ptr<Image>>::create(std::move(images));
}

std::expected<AcquireResult, AcquireNextImageError> Swapchain::acquire_next_image(
    std::optional<std::uint64_t> timeout, const std::shared_ptr<Semaphore>& semaphore,
    const std::shared_ptr<Fence>& fence) const {
    // Vulkan forbids an acquire with both handles null, as nothing would then tell when the image
    // is free to use.
    if (!semaphore && !fence) {
        kartovo::stop("Acquiring a swapchain image needs a semaphore or a fence to signal");
    }
    // Starts at zero so that `acquire_outcome` gets a defined value even when Vulkan writes no
    // index.
    std::uint32_t image_index = 0;
    // Without a timeout, `vulkan_timeout` passes 2^64 - 1, which Vulkan takes as no limit. A
    // timeout of 0 does not block and can give NotReady.
    const VkResult result = commands_.vkAcquireNextImageKHR(
        device_->vulkan_device(), handle_, vulkan_timeout(timeout),
        semaphore ? semaphore->vulkan_semaphore() : VK_NULL_HANDLE, fence ? fence->vulkan_fence() : VK_NULL_HANDLE,
        &image_index);
    return acquire_outcome(result, image_index);
}

std::string debug_string(const Swapchain& swapchain) {
    const VkExtent2D extent = swapchain.image_extent();
    // The format prints as its enum number, so VK_FORMAT_B8G8R8A8_SRGB shows as 50.
    return "Swapchain { vulkan_swapchain: " + debug_handle(swapchain.vulkan_swapchain()) +
           ", surface: " + debug_handle(swapchain.surface()->vulkan_surface()) +
           ", device: " + debug_handle(swapchain.device()->vulkan_device()) +
           ", image_format: " + std::to_string(static_cast<int>(swapchain.image_format())) +
           ", image_extent: " + debug_string(Extent(extent.width, extent.height)) + " }";
}

}  // namespace lla
