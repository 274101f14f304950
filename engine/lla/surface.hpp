#pragma once

// Window surfaces and swapchains.

#include "engine/lla/builder.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/loader.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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

// A window's surface, made by the window system and adopted here. It is a child
// of the instance, not of a device: any device of that instance may present to it.
// The native window must outlive it.
class Surface {
public:
    // Adopts `raw`, made on `instance`; it is destroyed with the wrapper. The
    // instance must have been created with VK_KHR_surface, whose commands destroy
    // the surface: adopting a surface of an instance without it stops the program.
    static std::shared_ptr<Surface> from_raw_parts(VkSurfaceKHR raw, std::shared_ptr<Instance> instance);

    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    // Destroys the surface; the instance is still alive here, as it is held.
    ~Surface();

    VkSurfaceKHR vulkan_surface() const { return handle_; }
    const std::shared_ptr<Instance>& instance() const { return instance_; }
    // The instance's VK_KHR_surface commands.
    const SurfaceCommands& commands() const { return commands_; }

private:
    Surface(SurfaceCommands commands, VkSurfaceKHR handle, std::shared_ptr<Instance> instance)
        : commands_(commands), handle_(handle), instance_(std::move(instance)) {}

    SurfaceCommands commands_;
    VkSurfaceKHR handle_;
    std::shared_ptr<Instance> instance_;
};

std::string debug_string(const Surface& surface);

// What acquiring a swapchain image gave: an image index, or no image yet.
class AcquireResult {
public:
    struct Optimal {
        std::uint32_t image_index;
        friend bool operator==(const Optimal&, const Optimal&) = default;
    };
    // The image can be drawn and presented, but the swapchain no longer matches
    // the surface exactly: recreate it soon.
    struct Suboptimal {
        std::uint32_t image_index;
        friend bool operator==(const Suboptimal&, const Suboptimal&) = default;
    };
    // No image was free, and the call was not to wait for one (a zero timeout).
    struct NotReady {
        friend bool operator==(const NotReady&, const NotReady&) = default;
    };
    // No image became free within the timeout.
    struct Timeout {
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    using Variant = std::variant<Optimal, Suboptimal, NotReady, Timeout>;

    AcquireResult(Optimal result) : value_(result) {}
    AcquireResult(Suboptimal result) : value_(result) {}
    AcquireResult(NotReady result) : value_(result) {}
    AcquireResult(Timeout result) : value_(result) {}

    const Variant& value() const { return value_; }
    // The acquired image's index; none for `NotReady` and `Timeout`.
    std::optional<std::uint32_t> image_index() const;

    friend bool operator==(const AcquireResult&, const AcquireResult&) = default;

private:
    Variant value_;
};

// "Optimal(2)", "Suboptimal(0)", "NotReady", "Timeout".
std::string debug_string(const AcquireResult& result);

// The outcome of vkAcquireNextImageKHR from its code and the index it wrote: the
// two successes carry the index, VK_NOT_READY and VK_TIMEOUT are no image, any
// other code is the error.
std::expected<AcquireResult, AcquireNextImageError> acquire_outcome(VkResult result, std::uint32_t image_index);

// A swapchain of a surface with the command table of its device's VK_KHR_swapchain.
// It holds the surface and the device, not the swapchain it replaced. Its images
// hold it, so it goes after the last of them.
class Swapchain {
public:
    // Creates the swapchain for `info.surface`, replacing `info.old_swapchain` if
    // given. The new swapchain does not keep the old one: `info`'s handle to it is
    // released when this returns, so the old one lives exactly as long as the
    // caller's own handles. On failure nothing is created, but the old swapchain is
    // retired all the same: never pass it as old swapchain again.
    //
    // A device without VK_KHR_swapchain has no swapchain commands. Asking it for a
    // swapchain is a broken contract of the caller, who chose the device's
    // extensions, and stops the program instead of calling through a null command.
    static std::expected<std::shared_ptr<Swapchain>, CreateSwapchainError> create(std::shared_ptr<Device> device,
                                                                                 SwapchainCreateInfo info);
    // Adopts `raw`, made on `device` for `surface` with images of `format` and
    // `extent`; it is destroyed with the wrapper. The device must have
    // VK_KHR_swapchain, as for `create`.
    static std::shared_ptr<Swapchain> from_raw_parts(VkSwapchainKHR raw, std::shared_ptr<Surface> surface,
                                                     std::shared_ptr<Device> device, VkFormat format,
                                                     VkExtent2D extent);

    // The swapchain's images in swapchain order. Each holds the swapchain and is
    // never destroyed by itself: the swapchain releases them. Incomplete when
    // Vulkan answered VK_INCOMPLETE. A code Vulkan does not list for this command
    // stops the program.
    static std::expected<Enumeration<std::shared_ptr<Image>>, GetSwapchainImagesError> get_images(
        const std::shared_ptr<Swapchain>& swapchain);

    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;
    // Destroys the swapchain; its surface and device are still alive here.
    ~Swapchain();

    // Acquires the next image, waiting at most `timeout` nanoseconds (none: without
    // limit), and has `semaphore` and `fence`, those given, signalled when the image
    // is free. At least one of them must be given: acquiring with neither stops
    // the program. The caller keeps them until they are signalled.
    std::expected<AcquireResult, AcquireNextImageError> acquire_next_image(
        std::optional<std::uint64_t> timeout, const std::shared_ptr<Semaphore>& semaphore,
        const std::shared_ptr<Fence>& fence) const;

    VkSwapchainKHR vulkan_swapchain() const { return handle_; }
    const std::shared_ptr<Surface>& surface() const { return surface_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    // The device's VK_KHR_swapchain commands, which present this swapchain too.
    const SwapchainCommands& commands() const { return commands_; }
    // What the swapchain was created with.
    VkFormat image_format() const { return image_format_; }
    VkExtent2D image_extent() const { return image_extent_; }

private:
    Swapchain(SwapchainCommands commands, VkSwapchainKHR handle, std::shared_ptr<Surface> surface,
              std::shared_ptr<Device> device, VkFormat image_format, VkExtent2D image_extent)
        : commands_(commands), handle_(handle), surface_(std::move(surface)), device_(std::move(device)),
          image_format_(image_format), image_extent_(image_extent) {}

    SwapchainCommands commands_;
    VkSwapchainKHR handle_;
    std::shared_ptr<Surface> surface_;
    std::shared_ptr<Device> device_;
    VkFormat image_format_;
    VkExtent2D image_extent_;
};

std::string debug_string(const Swapchain& swapchain);

}  // namespace lla
