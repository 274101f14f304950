#pragma once

// The presenter's errors, and the engine's fixed preferences for a swapchain: the
// choices made from what a surface supports.

#include "engine/hla/error.hpp"
#include "engine/hla/surface.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/surface.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace hla {

// Asking the device what the surface supports.
LLA_OPERATION_ERROR(QuerySwapchainSupportError, OutOfHostMemory, OutOfDeviceMemory, SurfaceLostKhr);

// Making the fences and semaphores of the frame slots.
LLA_OPERATION_ERROR(ResetPresentStateError, OutOfHostMemory, OutOfDeviceMemory);

// Building the presenter: the surface (and so the GPU), the support query, the
// swapchain and its images, and the frame slots.
LLA_OPERATION_ERROR(CreatePresenterError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,
                    NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,
                    IncompatibleDriver, SurfaceLostKhr, NativeWindowInUseKhr, NoSuitableSurfaceFormatFound,
                    NoSuitablePresentModeFound, NoSuitableQueueFamilyFound, DisplayCreation, SurfaceCreation,
                    WindowCreation);

// Presenting one frame: building the presenter and the draw command buffers (and
// everything they are built from), waiting, acquiring, submitting and presenting.
LLA_OPERATION_ERROR(PresentError, NoInitialImageData, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,
                    NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,
                    IncompatibleDriver, SurfaceLostKhr, NativeWindowInUseKhr, NoSuitableSurfaceFormatFound,
                    NoSuitablePresentModeFound, NoSuitableQueueFamilyFound, OutOfDateKhr,
                    FullScreenExclusiveModeLostExt, SwapchainNotReady, SwapchainTimeout, InvalidExternalHandle,
                    NoSuitableMemoryType, InvalidOpaqueCaptureAddress, InvalidShaderNv, Fragmentation, FragmentedPool,
                    OutOfPoolMemory, MemoryMapFailed, DisplayCreation, SurfaceCreation, WindowCreation,
                    NoInitialBufferContent);

// What a surface supports, asked of one device all at once. The choices are plain
// functions of it, so the engine's preferences are fixed in one place.
struct SwapchainSupport {
    VkSurfaceCapabilitiesKHR capabilities{};
    std::vector<VkSurfaceFormatKHR> surface_formats;
    std::vector<VkPresentModeKHR> present_modes;

    // Asks `physical_device` about `surface`. The instance must have been created
    // with VK_KHR_surface.
    static std::expected<SwapchainSupport, QuerySwapchainSupportError> create(
        const lla::PhysicalDevice& physical_device, const lla::Surface& surface);

    // B8G8R8A8_SRGB with SRGB_NONLINEAR when the surface lists it, or when its first
    // format is UNDEFINED (any format goes). Vulkan lists at least one format, so an
    // empty list stops the program.
    std::expected<VkSurfaceFormatKHR, NoSuitableSurfaceFormatFound> select_surface_format() const;

    // MAILBOX before IMMEDIATE before FIFO before anything else; of equal modes the
    // one listed last. Tearing is preferred to waiting for the display.
    std::expected<VkPresentModeKHR, NoSuitablePresentModeFound> select_present_mode() const;

    // One more than the minimum, so the application never waits for the driver to
    // release an image, lowered to the maximum when there is one.
    std::uint32_t choose_n_images() const;

    // The surface's current extent, or, when the surface leaves it to the swapchain
    // (width 0xFFFFFFFF), the window's size clamped to the surface's limits.
    VkExtent2D choose_extent(std::uint32_t window_width, std::uint32_t window_height) const;
};

}  // namespace hla
