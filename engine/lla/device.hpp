#pragma once

// Physical devices, the logical device and its queues.

#include "engine/lla/error.hpp"
#include "engine/lla/info.hpp"
#include "engine/lla/loader.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lla {

// A physical device of an instance. Owns nothing on the Vulkan side; copies are
// cheap and each keeps the instance alive.
class PhysicalDevice {
public:
    using EnumerateExtensionPropertiesError = device_scope::EnumerateExtensionPropertiesError;

    // The instance's physical devices in Vulkan's order; incomplete when Vulkan
    // answered VK_INCOMPLETE.
    static std::expected<Enumeration<PhysicalDevice>, EnumeratePhysicalDevicesError> enumerate(
        const std::shared_ptr<Instance>& instance);

    static PhysicalDevice from_raw_parts(VkPhysicalDevice handle, std::shared_ptr<Instance> instance) {
        return PhysicalDevice(handle, std::move(instance));
    }

    VkPhysicalDevice vulkan_physical_device() const { return handle_; }
    const std::shared_ptr<Instance>& instance() const { return instance_; }

    // In family index order.
    std::vector<VkQueueFamilyProperties> get_queue_family_properties() const;
    VkPhysicalDeviceFeatures get_features() const;
    VkPhysicalDeviceMemoryProperties get_memory_properties() const;
    VkPhysicalDeviceProperties get_properties() const;
    VkFormatProperties get_format_properties(VkFormat format) const;
    std::expected<VkImageFormatProperties, GetImageFormatPropertiesError> get_image_format_properties(
        VkFormat format, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
        VkImageCreateFlags flags) const;
    std::expected<std::vector<VkExtensionProperties>, EnumerateExtensionPropertiesError>
    enumerate_extension_properties() const;

    // Surface queries. The instance must have been created with VK_KHR_surface;
    // asking without it stops the program.
    std::expected<bool, GetSurfaceSupportError> get_surface_support(std::uint32_t queue_family_index,
                                                                    VkSurfaceKHR surface) const;
    std::expected<VkSurfaceCapabilitiesKHR, GetSurfaceCapabilitiesError> get_surface_capabilities(
        VkSurfaceKHR surface) const;
    std::expected<std::vector<VkSurfaceFormatKHR>, GetSurfaceFormatsError> get_surface_formats(
        VkSurfaceKHR surface) const;
    std::expected<std::vector<VkPresentModeKHR>, GetSurfacePresentModesError> get_surface_present_modes(
        VkSurfaceKHR surface) const;

private:
    PhysicalDevice(VkPhysicalDevice handle, std::shared_ptr<Instance> instance)
        : handle_(handle), instance_(std::move(instance)) {}
    const InstanceCommands& commands() const;
    const SurfaceCommands& surface_commands() const;

    VkPhysicalDevice handle_;
    std::shared_ptr<Instance> instance_;
};

std::string debug_string(const PhysicalDevice& physical_device);

class Queue;

// The logical device. Every object made from it holds it, so it is destroyed after
// all of them.
class Device {
public:
    // Creates the device with the given queues. Without `enabled_features` every
    // feature the physical device supports is enabled. On failure nothing is left.
    static std::expected<std::shared_ptr<Device>, CreateDeviceError> create(PhysicalDevice physical_device,
                                                                           const DeviceCreateInfo& info);

    // Adopts `raw`, made from `physical_device`; it is destroyed with the wrapper.
    // Fails with the names of device commands that did not resolve.
    static std::expected<std::shared_ptr<Device>, InstanceLoading> from_raw_parts(
        VkDevice raw, PhysicalDevice physical_device);

    // Queue `index` of family `family_index`, which the device was created with.
    static Queue get_queue(const std::shared_ptr<Device>& device, std::uint32_t family_index, std::uint32_t index);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    VkDevice vulkan_device() const { return raw_; }
    const DeviceCommands& commands() const { return commands_; }
    const PhysicalDevice& physical_device() const { return physical_device_; }
    // The features the device was created with (all zero for an adopted device).
    const VkPhysicalDeviceFeatures& enabled_features() const { return enabled_features_; }

    std::expected<void, DeviceWaitIdleError> wait_idle() const;

private:
    Device(VkDevice raw, DeviceCommands commands, PhysicalDevice physical_device,
           const VkPhysicalDeviceFeatures& enabled_features)
        : raw_(raw), commands_(commands), physical_device_(std::move(physical_device)),
          enabled_features_(enabled_features) {}

    VkDevice raw_;
    DeviceCommands commands_;
    PhysicalDevice physical_device_;
    VkPhysicalDeviceFeatures enabled_features_;
};

std::string debug_string(const Device& device);

// How a presented swapchain still fits its surface.
enum class PresentResult {
    Optimal,
    // Still presents, but no longer matches the surface exactly (VK_SUBOPTIMAL_KHR).
    Suboptimal,
};

std::string debug_string(PresentResult result);

// A failed present, with what happened to each swapchain.
struct QueuePresentErrorMultipleResults {
    static constexpr const char* name = "QueuePresentErrorMultipleResults";
    // One entry per presented swapchain, in the order they were given.
    std::vector<std::expected<PresentResult, QueuePresentError>> per_swapchain_results;
    QueuePresentError error;
};

std::string debug_string(const QueuePresentErrorMultipleResults& error);

// The outcome of vkQueuePresentKHR from its return code and the per-swapchain
// codes: VK_SUCCESS and VK_SUBOPTIMAL_KHR are successes, anything else fails with
// every swapchain's own result.
std::expected<PresentResult, QueuePresentErrorMultipleResults> present_outcome(
    VkResult result, std::span<const VkResult> per_swapchain_results);

// A present in raw handles, with the command of the swapchain extension that
// performs it (the swapchains' device must have enabled VK_KHR_swapchain).
struct RawPresentInfo {
    PFN_vkQueuePresentKHR queue_present = nullptr;
    std::vector<VkSemaphore> wait_semaphores;
    std::vector<VkSwapchainKHR> swapchains;
    std::vector<std::uint32_t> image_indices;  // one per swapchain
};

// A queue of a device. Queues belong to the device and are not destroyed.
class Queue {
public:
    VkQueue vulkan_queue() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    std::uint32_t family_index() const { return family_index_; }
    std::uint32_t index() const { return index_; }

    // Submits Vulkan submit infos in one call, with `fence` (or none) signalled at the
    // end. The caller keeps everything they name alive until the fence signals.
    std::expected<void, QueueSubmitError> submit_raw(std::span<const VkSubmitInfo> infos,
                                                     VkFence fence = VK_NULL_HANDLE) const;

    // Presents each swapchain's image. An empty swapchain list, or one without an
    // image index each, is a programming error and stops the program.
    std::expected<PresentResult, QueuePresentErrorMultipleResults> present_raw(const RawPresentInfo& info) const;

    std::expected<void, QueueWaitIdleError> wait_idle() const;

private:
    friend class Device;
    Queue(VkQueue handle, std::shared_ptr<Device> device, std::uint32_t family_index, std::uint32_t index)
        : handle_(handle), device_(std::move(device)), family_index_(family_index), index_(index) {}

    VkQueue handle_;
    std::shared_ptr<Device> device_;
    std::uint32_t family_index_;
    std::uint32_t index_;
};

std::string debug_string(const Queue& queue);

}  // namespace lla
