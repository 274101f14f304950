#pragma once

// Physical devices, the logical device and its queues.

#include "engine/lla/builder.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/loader.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lla {

// ---------------------------------------------------------------------------
// Create, submit and present infos

LLA_BUILDER_DECLARE(QueueCreateInfoBuilder);
struct QueueCreateInfo {
    VkDeviceQueueCreateFlags flags = 0;  // Defaults to no flags.
    std::uint32_t queue_family_index = 0;
    std::vector<float> queue_priorities;
    static QueueCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(QueueCreateInfoBuilder, QueueCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(queue_family_index, 1, required)
LLA_BUILDER_FIELD(queue_priorities, 2, required)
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
LLA_BUILDER_BEGIN(DeviceCreateInfoBuilder, DeviceCreateInfo)
LLA_BUILDER_FIELD(queue_create_infos, 0, required)
LLA_BUILDER_FIELD(enabled_layer_names, 1, optional)
LLA_BUILDER_FIELD(enabled_extension_names, 2, optional)
LLA_BUILDER_FIELD(enabled_features, 3, optional)
LLA_BUILDER_END(DeviceCreateInfoBuilder, DeviceCreateInfo)

LLA_BUILDER_DECLARE(WaitSemaphoreInfoBuilder);
struct WaitSemaphoreInfo {
    std::shared_ptr<Semaphore> semaphore;
    VkPipelineStageFlags stages = 0;
    static WaitSemaphoreInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(WaitSemaphoreInfoBuilder, WaitSemaphoreInfo)
LLA_BUILDER_FIELD(semaphore, 0, required)
LLA_BUILDER_FIELD(stages, 1, required)
LLA_BUILDER_END(WaitSemaphoreInfoBuilder, WaitSemaphoreInfo)

LLA_BUILDER_DECLARE(SubmitInfoBuilder);
struct SubmitInfo {
    std::vector<WaitSemaphoreInfo> wait_semaphore_infos;
    std::vector<std::shared_ptr<Semaphore>> signal_semaphores;
    std::vector<std::shared_ptr<CommandBuffer>> command_buffers;
    static SubmitInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SubmitInfoBuilder, SubmitInfo)
LLA_BUILDER_FIELD(wait_semaphore_infos, 0, required)
LLA_BUILDER_FIELD(signal_semaphores, 1, required)
LLA_BUILDER_FIELD(command_buffers, 2, required)
LLA_BUILDER_END(SubmitInfoBuilder, SubmitInfo)

LLA_BUILDER_DECLARE(SwapchainInfoBuilder);
struct SwapchainInfo {
    std::shared_ptr<Swapchain> swapchain;
    std::uint32_t image_index = 0;
    static SwapchainInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SwapchainInfoBuilder, SwapchainInfo)
LLA_BUILDER_FIELD(swapchain, 0, required)
LLA_BUILDER_FIELD(image_index, 1, required)
LLA_BUILDER_END(SwapchainInfoBuilder, SwapchainInfo)

LLA_BUILDER_DECLARE(PresentInfoBuilder);
struct PresentInfo {
    std::vector<std::shared_ptr<Semaphore>> wait_semaphores;
    std::vector<SwapchainInfo> swapchain_infos;
    static PresentInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(PresentInfoBuilder, PresentInfo)
LLA_BUILDER_FIELD(wait_semaphores, 0, required)
LLA_BUILDER_FIELD(swapchain_infos, 1, required)
LLA_BUILDER_END(PresentInfoBuilder, PresentInfo)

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

    // Surface queries, through the surface's own VK_KHR_surface commands. The
    // surface must belong to this device's instance; one of another instance stops
    // the program.
    std::expected<bool, GetSurfaceSupportError> get_surface_support(std::uint32_t queue_family_index,
                                                                    const Surface& surface) const;
    std::expected<VkSurfaceCapabilitiesKHR, GetSurfaceCapabilitiesError> get_surface_capabilities(
        const Surface& surface) const;
    std::expected<std::vector<VkSurfaceFormatKHR>, GetSurfaceFormatsError> get_surface_formats(
        const Surface& surface) const;
    std::expected<std::vector<VkPresentModeKHR>, GetSurfacePresentModesError> get_surface_present_modes(
        const Surface& surface) const;

private:
    PhysicalDevice(VkPhysicalDevice handle, std::shared_ptr<Instance> instance)
        : handle_(handle), instance_(std::move(instance)) {}
    const InstanceCommands& commands() const;
    // The commands of `surface`, checked to belong to this device's instance.
    const SurfaceCommands& surface_commands(const Surface& surface) const;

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

    // Adopts `raw`, made from `physical_device` with `enabled_extension_names`; it is
    // destroyed with the wrapper. Fails with the names of device commands that did
    // not resolve.
    static std::expected<std::shared_ptr<Device>, DeviceLoading> from_raw_parts(
        VkDevice raw, PhysicalDevice physical_device, std::vector<std::string> enabled_extension_names = {});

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
    const std::vector<std::string>& enabled_extension_names() const { return enabled_extension_names_; }
    // The commands of VK_KHR_swapchain, present when the device enabled it.
    const std::optional<SwapchainCommands>& swapchain_commands() const { return swapchain_commands_; }

    std::expected<void, DeviceWaitIdleError> wait_idle() const;

private:
    Device(VkDevice raw, DeviceCommands commands, std::optional<SwapchainCommands> swapchain_commands,
           PhysicalDevice physical_device, const VkPhysicalDeviceFeatures& enabled_features,
           std::vector<std::string> enabled_extension_names)
        : raw_(raw), commands_(commands), swapchain_commands_(swapchain_commands),
          physical_device_(std::move(physical_device)), enabled_features_(enabled_features),
          enabled_extension_names_(std::move(enabled_extension_names)) {}

    // The device's command tables for its enabled extensions, or the names that did
    // not resolve.
    static std::expected<std::pair<DeviceCommands, std::optional<SwapchainCommands>>, std::vector<std::string>>
    load_commands(const PhysicalDevice& physical_device, VkDevice raw,
                  const std::vector<std::string>& enabled_extension_names);

    VkDevice raw_;
    DeviceCommands commands_;
    std::optional<SwapchainCommands> swapchain_commands_;
    PhysicalDevice physical_device_;
    VkPhysicalDeviceFeatures enabled_features_;
    std::vector<std::string> enabled_extension_names_;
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

// One batch of vkQueueSubmit over the raw handles given; `wait_stages` runs
// alongside `wait_semaphores`. A list without entries gets a null pointer with
// its zero count: a pointer set with a count of 0 is what best-practice checks
// report, and some drivers read it.
VkSubmitInfo vulkan_submit_info(std::span<const VkSemaphore> wait_semaphores,
                                std::span<const VkPipelineStageFlags> wait_stages,
                                std::span<const VkCommandBuffer> command_buffers,
                                std::span<const VkSemaphore> signal_semaphores);

// The vkQueuePresentKHR info over the raw handles given, one image index and one
// result slot per swapchain; no wait semaphores give a null pointer, as above.
VkPresentInfoKHR vulkan_present_info(std::span<const VkSemaphore> wait_semaphores,
                                     std::span<const VkSwapchainKHR> swapchains,
                                     std::span<const std::uint32_t> image_indices, std::span<VkResult> results);

// The outcome of vkQueuePresentKHR from its return code and the per-swapchain
// codes: VK_SUCCESS and VK_SUBOPTIMAL_KHR are successes, anything else fails with
// every swapchain's own result.
std::expected<PresentResult, QueuePresentErrorMultipleResults> present_outcome(
    VkResult result, std::span<const VkResult> per_swapchain_results);

// A queue of a device. Queues belong to the device and are not destroyed.
class Queue {
public:
    VkQueue vulkan_queue() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    std::uint32_t family_index() const { return family_index_; }
    std::uint32_t index() const { return index_; }

    // Submits every batch in one call, with `fence` (none: null) signalled when all
    // are done. Keeps nothing alive: the caller keeps the command buffers,
    // semaphores and fence until the fence signals.
    std::expected<void, QueueSubmitError> submit(const std::vector<SubmitInfo>& infos,
                                                 const std::shared_ptr<Fence>& fence = nullptr) const;

    // Presents each swapchain's image once the wait semaphores are signalled, with
    // the commands of the first swapchain. Fails with what happened to every
    // swapchain. An empty swapchain list is a programming error and stops the
    // program. The caller keeps the semaphores until the presentation is done.
    std::expected<PresentResult, QueuePresentErrorMultipleResults> present(const PresentInfo& info) const;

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
