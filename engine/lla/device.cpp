/*
 * Wraps Vulkan device selection, device creation and queue work so that Vulkan failures come back
 * as typed std::expected errors, while broken preconditions stop the program. Control runs from
 * PhysicalDevice::enumerate through the physical-device queries to Device::create, which loads the
 * command tables, and on to Device::get_queue. Queue::submit and Queue::present flatten wrapper
 * objects into raw handle arrays, have a Vulkan struct built that points into those arrays, and
 * make the call while the arrays still live. A Device owns its VkDevice and destroys it in its
 * destructor.
 */
#include "engine/lla/device.hpp"

#include "base/inline_array.hpp"
#include "base/stop.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/detail.hpp"
#include "engine/lla/instance.hpp"
#include "engine/lla/surface.hpp"
#include "engine/lla/sync.hpp"

#include <algorithm>

namespace lla {

// ---------------------------------------------------------------------------
// PhysicalDevice

const InstanceCommands& PhysicalDevice::commands() const {
    return instance_->commands();
}

// Unlike enumerate_list, this does not retry: a list cut short with VK_INCOMPLETE is still
// returned, marked through new_incomplete, so the caller gets usable devices and learns that there
// are others.
std::expected<Enumeration<PhysicalDevice>, EnumeratePhysicalDevicesError> PhysicalDevice::enumerate(
    const std::shared_ptr<Instance>& instance) {
    const auto& commands = instance->commands();
    std::uint32_t count = 0;
    VkResult result = commands.vkEnumeratePhysicalDevices(instance->vulkan_instance(), &count, nullptr);
    if (result != VK_SUCCESS) {
        return std::unexpected(EnumeratePhysicalDevicesError::from_result(result));
    }
    std::vector<VkPhysicalDevice> handles(count);
    result = commands.vkEnumeratePhysicalDevices(instance->vulkan_instance(), &count, handles.data());
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
        return std::unexpected(EnumeratePhysicalDevicesError::from_result(result));
    }
    // The second call writes back how many handles it filled. If the first reported 3 and only 2
    // were written, the vector shrinks to 2, so no null handle becomes a PhysicalDevice.
    handles.resize(count);
    std::vector<PhysicalDevice> devices;
    devices.reserve(handles.size());
    for (const VkPhysicalDevice handle : handles) {
        devices.push_back(PhysicalDevice(handle, instance));
    }
    if (result == VK_INCOMPLETE) {
        return Enumeration<PhysicalDevice>::new_incomplete(std::move(devices));
    }
    return Enumeration<PhysicalDevice>::create(std::move(devices));
}

// This query returns no result code, so it cannot report a failure or a list cut short. The resize
// drops entries that the second call did not fill.
std::vector<VkQueueFamilyProperties> PhysicalDevice::get_queue_family_properties() const {
    std::uint32_t count = 0;
    commands().vkGetPhysicalDeviceQueueFamilyProperties(handle_, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    commands().vkGetPhysicalDeviceQueueFamilyProperties(handle_, &count, families.data());
    families.resize(count);
    return families;
}

VkPhysicalDeviceFeatures PhysicalDevice::get_features() const {
    VkPhysicalDeviceFeatures features{};
    commands().vkGetPhysicalDeviceFeatures(handle_, &features);
    return features;
}

VkPhysicalDeviceMemoryProperties PhysicalDevice::get_memory_properties() const {
    VkPhysicalDeviceMemoryProperties properties{};
    commands().vkGetPhysicalDeviceMemoryProperties(handle_, &properties);
    return properties;
}

VkPhysicalDeviceProperties PhysicalDevice::get_properties() const {
    VkPhysicalDeviceProperties properties{};
    commands().vkGetPhysicalDeviceProperties(handle_, &properties);
    return properties;
}

VkFormatProperties PhysicalDevice::get_format_properties(VkFormat format) const {
    VkFormatProperties properties{};
    commands().vkGetPhysicalDeviceFormatProperties(handle_, format, &properties);
    return properties;
}

std::expected<VkImageFormatProperties, GetImageFormatPropertiesError> PhysicalDevice::get_image_format_properties(
    VkFormat format, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage, VkImageCreateFlags flags) const {
    VkImageFormatProperties properties{};
    const VkResult result =
        commands().vkGetPhysicalDeviceImageFormatProperties(handle_, format, type, tiling, usage, flags, &properties);
    if (result != VK_SUCCESS) {
        return std::unexpected(GetImageFormatPropertiesError::from_result(result));
    }
    return properties;
}

std::expected<std::vector<VkExtensionProperties>, PhysicalDevice::EnumerateExtensionPropertiesError>
PhysicalDevice::enumerate_extension_properties() const {
    // The null layer name asks for the extensions of the driver and of implicitly enabled layers,
    // not those of one named layer. The lambda may run several times, since enumerate_list starts
    // over when the list grows between its two calls.
    auto listed = enumerate_list<VkExtensionProperties>([&](std::uint32_t* count, VkExtensionProperties* items) {
        return commands().vkEnumerateDeviceExtensionProperties(handle_, nullptr, count, items);
    });
    if (!listed) {
        return std::unexpected(EnumerateExtensionPropertiesError::from_result(listed.error()));
    }
    return std::move(*listed);
}

// The surface queries below fetch their command table here, so the instance check runs before
// Vulkan sees the surface handle. Raw VkInstance handles are compared, so two wrappers around the
// same handle count as one instance.
const SurfaceCommands& PhysicalDevice::surface_commands(const Surface& surface) const {
    if (surface.instance()->vulkan_instance() != instance_->vulkan_instance()) {
        kartovo::stop("A surface query needs a surface of the physical device's own instance");
    }
    return surface.commands();
}

// A false value means that the query worked and the family cannot present to this surface; an
// error means that the query itself failed.
std::expected<bool, GetSurfaceSupportError> PhysicalDevice::get_surface_support(std::uint32_t queue_family_index,
                                                                                const Surface& surface) const {
    VkBool32 supported = VK_FALSE;
    const VkResult result = surface_commands(surface).vkGetPhysicalDeviceSurfaceSupportKHR(
        handle_, queue_family_index, surface.vulkan_surface(), &supported);
    if (result != VK_SUCCESS) {
        return std::unexpected(GetSurfaceSupportError::from_result(result));
    }
    return supported == VK_TRUE;
}

std::expected<VkSurfaceCapabilitiesKHR, GetSurfaceCapabilitiesError> PhysicalDevice::get_surface_capabilities(
    const Surface& surface) const {
    VkSurfaceCapabilitiesKHR capabilities{};
    const VkResult result = surface_commands(surface).vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
        handle_, surface.vulkan_surface(), &capabilities);
    if (result != VK_SUCCESS) {
        return std::unexpected(GetSurfaceCapabilitiesError::from_result(result));
    }
    return capabilities;
}

std::expected<std::vector<VkSurfaceFormatKHR>, GetSurfaceFormatsError> PhysicalDevice::get_surface_formats(
    const Surface& surface) const {
    // Fetched once outside the lambda, so the instance check is not repeated when enumerate_list
    // retries.
    const SurfaceCommands& commands = surface_commands(surface);
    auto listed = enumerate_list<VkSurfaceFormatKHR>([&](std::uint32_t* count, VkSurfaceFormatKHR* items) {
        return commands.vkGetPhysicalDeviceSurfaceFormatsKHR(handle_, surface.vulkan_surface(), count, items);
    });
    if (!listed) {
        return std::unexpected(GetSurfaceFormatsError::from_result(listed.error()));
    }
    return std::move(*listed);
}

std::expected<std::vector<VkPresentModeKHR>, GetSurfacePresentModesError> PhysicalDevice::get_surface_present_modes(
    const Surface& surface) const {
    const SurfaceCommands& commands = surface_commands(surface);
    auto listed = enumerate_list<VkPresentModeKHR>([&](std::uint32_t* count, VkPresentModeKHR* items) {
        return commands.vkGetPhysicalDeviceSurfacePresentModesKHR(handle_, surface.vulkan_surface(), count, items);
    });
    if (!listed) {
        return std::unexpected(GetSurfacePresentModesError::from_result(listed.error()));
    }
    return std::move(*listed);
}

std::string debug_string(const PhysicalDevice& physical_device) {
    return "PhysicalDevice { vulkan_physical_device: " + debug_handle(physical_device.vulkan_physical_device()) +
           ", instance: " + debug_handle(physical_device.instance()->vulkan_instance()) + " }";
}

// ---------------------------------------------------------------------------
// Device

std::expected<std::shared_ptr<Device>, CreateDeviceError> Device::create(PhysicalDevice physical_device,
                                                                         const DeviceCreateInfo& info) {
    // The priorities stay in `info` until vkCreateDevice returns.
    std::vector<VkDeviceQueueCreateInfo> queue_infos;
    queue_infos.reserve(info.queue_create_infos.size());
    for (const QueueCreateInfo& queue : info.queue_create_infos) {
        VkDeviceQueueCreateInfo queue_info{};
        queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue_info.flags = queue.flags;
        queue_info.queueFamilyIndex = queue.queue_family_index;
        // The queue count is the number of priorities, so three priorities request three queues of
        // the family. The loop binds `queue` by reference because the priorities pointer must lead
        // into `info`; a copy would be gone after each pass.
        queue_info.queueCount = static_cast<std::uint32_t>(queue.queue_priorities.size());
        queue_info.pQueuePriorities = queue.queue_priorities.data();
        queue_infos.push_back(queue_info);
    }
    // The pointers in both vectors lead into the strings of `info`. The vectors are named locals
    // because create_info holds their addresses until vkCreateDevice returns. A name with a NUL
    // byte stops the program here, before a device exists.
    const std::vector<const char*> layers = c_strings(info.enabled_layer_names);
    const std::vector<const char*> extensions = c_strings(info.enabled_extension_names);
    // Without an explicit choice, every feature the physical device supports is enabled. An
    // explicit set is passed on unchanged, and one that asks for an unsupported feature makes
    // vkCreateDevice fail.
    const VkPhysicalDeviceFeatures features =
        info.enabled_features ? *info.enabled_features : physical_device.get_features();

    VkDeviceCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    create_info.queueCreateInfoCount = static_cast<std::uint32_t>(queue_infos.size());
    create_info.pQueueCreateInfos = queue_infos.data();
    create_info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    create_info.ppEnabledLayerNames = layers.data();
    create_info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    create_info.ppEnabledExtensionNames = extensions.data();
    create_info.pEnabledFeatures = &features;

    const InstanceCommands& instance_commands = physical_device.instance()->commands();
    VkDevice raw = VK_NULL_HANDLE;
    const VkResult result =
        instance_commands.vkCreateDevice(physical_device.vulkan_physical_device(), &create_info, nullptr, &raw);
    if (result != VK_SUCCESS) {
        return std::unexpected(CreateDeviceError::from_result(result));
    }
    // Until the Device is built, no wrapper owns `raw`, so the failure branch has to destroy it.
    // The destroy command is looked up by hand there, since a failed load yields no table to take
    // it from.
    auto commands = load_commands(physical_device, raw, info.enabled_extension_names);
    if (!commands) {
        // A driver that lacks core commands cannot be used; report it as the
        // failed initialisation it is, without leaving the device behind.
        if (auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(
                instance_commands.vkGetDeviceProcAddr(raw, "vkDestroyDevice"))) {
            destroy(raw, nullptr);
        }
        return std::unexpected(InitializationFailed{});
    }
    return std::shared_ptr<Device>(new Device(raw, commands->first, commands->second, std::move(physical_device),
                                              features, info.enabled_extension_names));
}

// Adopts an existing VkDevice. On success the returned Device destroys `raw` when its last owner
// goes; on failure nothing is destroyed and `raw` remains the caller's. The extension names must
// match how the device was created, since they decide whether the swapchain commands are loaded.
std::expected<std::shared_ptr<Device>, DeviceLoading> Device::from_raw_parts(
    VkDevice raw, PhysicalDevice physical_device, std::vector<std::string> enabled_extension_names) {
    auto commands = load_commands(physical_device, raw, enabled_extension_names);
    if (!commands) {
        return std::unexpected(DeviceLoading{std::move(commands.error())});
    }
    // Vulkan offers no query for the features enabled on an existing device, so an all-false set
    // is passed on, whatever was really enabled.
    return std::shared_ptr<Device>(new Device(raw, commands->first, commands->second, std::move(physical_device),
                                              VkPhysicalDeviceFeatures{}, std::move(enabled_extension_names)));
}

// Leaves `raw` alone on failure, because the two callers differ in who owns it at that point:
// create cleans up itself, from_raw_parts leaves it to its own caller. The core table is loaded
// first, and if it fails the swapchain table is not tried.
std::expected<std::pair<DeviceCommands, std::optional<SwapchainCommands>>, std::vector<std::string>>
Device::load_commands(const PhysicalDevice& physical_device, VkDevice raw,
                      const std::vector<std::string>& enabled_extension_names) {
    const PFN_vkGetDeviceProcAddr get_proc_addr = physical_device.instance()->commands().vkGetDeviceProcAddr;
    auto core = DeviceCommands::load(get_proc_addr, raw);
    if (!core) {
        return std::unexpected(std::move(core.error()));
    }
    std::optional<SwapchainCommands> swapchain;
    // Swapchain commands are looked up only when the extension was enabled, since
    // vkGetDeviceProcAddr gives null for device commands of an extension that was not. A device
    // without it loads with an empty optional, while an enabled extension whose table fails to
    // load fails the whole load.
    if (std::ranges::find(enabled_extension_names, VK_KHR_SWAPCHAIN_EXTENSION_NAME) != enabled_extension_names.end()) {
        auto loaded = SwapchainCommands::load(get_proc_addr, raw);
        if (!loaded) {
            return std::unexpected(std::move(loaded.error()));
        }
        swapchain = *loaded;
    }
    return std::pair{*core, swapchain};
}

// Vulkan requires the objects made from the device to be gone and its queues to be idle by now.
// The destructor does not wait, so that is for the owner to ensure, for example with wait_idle.
// The null allocator matches the one used in create.
Device::~Device() {
    commands_.vkDestroyDevice(raw_, nullptr);
}

// Static, with the shared pointer passed in, because the Queue uses the Device's command table
// later on. Vulkan requires the family and index to lie within what vkCreateDevice was asked for:
// with two priorities for family 0, its indices 0 and 1 exist. Asking twice yields the same
// VkQueue.
Queue Device::get_queue(const std::shared_ptr<Device>& device, std::uint32_t family_index, std::uint32_t index) {
    VkQueue handle = VK_NULL_HANDLE;
    device->commands_.vkGetDeviceQueue(device->raw_, family_index, index, &handle);
    return Queue(handle, device, family_index, index);
}

std::expected<void, DeviceWaitIdleError> Device::wait_idle() const {
    const VkResult result = commands_.vkDeviceWaitIdle(raw_);
    if (result != VK_SUCCESS) {
        return std::unexpected(DeviceWaitIdleError::from_result(result));
    }
    return {};
}

std::string debug_string(const Device& device) {
    return "Device { raw: " + debug_handle(device.vulkan_device()) +
           ", physical_device: " + debug_handle(device.physical_device().vulkan_physical_device()) + " }";
}

// ---------------------------------------------------------------------------
// Queue

std::string debug_string(PresentResult result) {
    return result == PresentResult::Optimal ? "Optimal" : "Suboptimal";
}

std::string debug_string(const QueuePresentErrorMultipleResults& error) {
    std::string text = "QueuePresentErrorMultipleResults { per_swapchain_results: [";
    for (std::size_t i = 0; i < error.per_swapchain_results.size(); ++i) {
        const auto& result = error.per_swapchain_results[i];
        text += i == 0 ? "" : ", ";
        text += result ? "Ok(" + debug_string(*result) + ")" : "Err(" + debug_string(result.error()) + ")";
    }
    return text + "], error: " + debug_string(error.error) + " }";
}

namespace {

// What one presentation code means, for the whole call or for one swapchain.
std::expected<PresentResult, QueuePresentError> one_present_outcome(VkResult result) {
    if (result == VK_SUCCESS) {
        return PresentResult::Optimal;
    }
    // VK_SUBOPTIMAL_KHR is a success code: the image was presented, but the swapchain no longer
    // matches the surface exactly. It is handled before from_result so that it does not turn into
    // an error.
    if (result == VK_SUBOPTIMAL_KHR) {
        return PresentResult::Suboptimal;
    }
    return std::unexpected(QueuePresentError::from_result(result));
}

}  // namespace

// When the whole call succeeded, its code alone decides and the per-swapchain codes are not read.
// With VK_ERROR_OUT_OF_DATE_KHR overall and the codes VK_SUBOPTIMAL_KHR and
// VK_ERROR_OUT_OF_DATE_KHR, the caller gets an error that lists Suboptimal for the first swapchain
// and an error for the second.
std::expected<PresentResult, QueuePresentErrorMultipleResults> present_outcome(
    VkResult result, std::span<const VkResult> per_swapchain_results) {
    std::expected<PresentResult, QueuePresentError> outcome = one_present_outcome(result);
    if (outcome) {
        return *outcome;
    }
    std::vector<std::expected<PresentResult, QueuePresentError>> results;
    results.reserve(per_swapchain_results.size());
    for (const VkResult one : per_swapchain_results) {
        results.push_back(one_present_outcome(one));
    }
    return std::unexpected(QueuePresentErrorMultipleResults{std::move(results), std::move(outcome.error())});
}

namespace {

// An empty span may still carry a non-null pointer, as an empty run from Queue::submit can. This
// turns it into null, so that a zero count goes with a null pointer.
template <class T>
const T* first_or_null(std::span<const T> items) {
    return items.empty() ? nullptr : items.data();
}

}  // namespace

// The result borrows the four spans: it stores their pointers, so the arrays must stay in place
// until vkQueueSubmit returns.
VkSubmitInfo vulkan_submit_info(std::span<const VkSemaphore> wait_semaphores,
                                std::span<const VkPipelineStageFlags> wait_stages,
                                std::span<const VkCommandBuffer> command_buffers,
                                std::span<const VkSemaphore> signal_semaphores) {
    // VkSubmitInfo has one count for both arrays, so a shorter stage array would make Vulkan read
    // past its end.
    if (wait_stages.size() != wait_semaphores.size()) {
        kartovo::stop("A submit needs one stage mask per wait semaphore");
    }
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = static_cast<std::uint32_t>(wait_semaphores.size());
    submit.pWaitSemaphores = first_or_null(wait_semaphores);
    submit.pWaitDstStageMask = first_or_null(wait_stages);
    submit.commandBufferCount = static_cast<std::uint32_t>(command_buffers.size());
    submit.pCommandBuffers = first_or_null(command_buffers);
    submit.signalSemaphoreCount = static_cast<std::uint32_t>(signal_semaphores.size());
    submit.pSignalSemaphores = first_or_null(signal_semaphores);
    return submit;
}

VkPresentInfoKHR vulkan_present_info(std::span<const VkSemaphore> wait_semaphores,
                                     std::span<const VkSwapchainKHR> swapchains,
                                     std::span<const std::uint32_t> image_indices, std::span<VkResult> results) {
    // One swapchainCount governs three arrays in VkPresentInfoKHR. Vulkan reads an index and
    // writes a result per swapchain, so a short `results` would mean a write out of bounds.
    if (image_indices.size() != swapchains.size() || results.size() != swapchains.size()) {
        kartovo::stop("A present needs one image index and one result per swapchain");
    }
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = static_cast<std::uint32_t>(wait_semaphores.size());
    present.pWaitSemaphores = first_or_null(wait_semaphores);
    present.swapchainCount = static_cast<std::uint32_t>(swapchains.size());
    present.pSwapchains = first_or_null(swapchains);
    present.pImageIndices = first_or_null(image_indices);
    // Vulkan writes through this pointer, so it must be non-const, and first_or_null returns a
    // pointer to const.
    present.pResults = results.empty() ? nullptr : results.data();
    return present;
}

std::expected<void, QueueSubmitError> Queue::submit(const std::vector<SubmitInfo>& infos,
                                                    const std::shared_ptr<Fence>& fence) const {
    // The raw handles of all batches, in place for a frame's few: each Vulkan
    // submit info points at its run of them.
    std::size_t n_waits = 0;
    std::size_t n_command_buffers = 0;
    std::size_t n_signals = 0;
    // Counting comes first so that the arrays have their final size before pointers into them are
    // taken; growing them later could move the handles from under submit infos already built.
    for (const SubmitInfo& info : infos) {
        n_waits += info.wait_semaphore_infos.size();
        n_command_buffers += info.command_buffers.size();
        n_signals += info.signal_semaphores.size();
    }
    kartovo::InlineArray<VkSemaphore, 4> wait_semaphores(n_waits);
    kartovo::InlineArray<VkPipelineStageFlags, 4> wait_stages(n_waits);
    kartovo::InlineArray<VkCommandBuffer, 8> command_buffers(n_command_buffers);
    kartovo::InlineArray<VkSemaphore, 4> signal_semaphores(n_signals);
    kartovo::InlineArray<VkSubmitInfo, 2> submits(infos.size());
    std::size_t wait = 0;
    std::size_t command_buffer = 0;
    std::size_t signal = 0;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        // Start of this batch's run in the shared array. With batches of 2 and 1 wait semaphores,
        // the first gets offset 0 and length 2, the second offset 2 and length 1. `wait` indexes
        // both wait arrays, which keeps a semaphore and its stage mask at the same position.
        const std::size_t first_wait = wait;
        for (const WaitSemaphoreInfo& info : infos[i].wait_semaphore_infos) {
            wait_semaphores[wait] = info.semaphore->vulkan_semaphore();
            wait_stages[wait] = info.stages;
            ++wait;
        }
        const std::size_t first_command_buffer = command_buffer;
        for (const auto& buffer : infos[i].command_buffers) {
            command_buffers[command_buffer++] = buffer->vulkan_command_buffer();
        }
        const std::size_t first_signal = signal;
        for (const auto& semaphore : infos[i].signal_semaphores) {
            signal_semaphores[signal++] = semaphore->vulkan_semaphore();
        }
        submits[i] = vulkan_submit_info(wait_semaphores.span().subspan(first_wait, wait - first_wait),
                                        wait_stages.span().subspan(first_wait, wait - first_wait),
                                        command_buffers.span().subspan(first_command_buffer,
                                                                       command_buffer - first_command_buffer),
                                        signal_semaphores.span().subspan(first_signal, signal - first_signal));
    }
    // A null fence means no completion signal. With no batches the call is still made, and Vulkan
    // then signals a given fence once the work submitted earlier to the queue has finished.
    return check<QueueSubmitError>(device_->commands().vkQueueSubmit(
        handle_, static_cast<std::uint32_t>(submits.size()), submits.data(),
        fence ? fence->vulkan_fence() : VK_NULL_HANDLE));
}

std::expected<PresentResult, QueuePresentErrorMultipleResults> Queue::present(const PresentInfo& info) const {
    // Vulkan does not allow a present without swapchains, and front() below needs an element.
    if (info.swapchain_infos.empty()) {
        kartovo::stop("Queue::present needs at least one swapchain");
    }
    // In place for a frame's one swapchain and semaphore.
    kartovo::InlineArray<VkSemaphore, 4> wait_semaphores(info.wait_semaphores.size());
    for (std::size_t i = 0; i < info.wait_semaphores.size(); ++i) {
        wait_semaphores[i] = info.wait_semaphores[i]->vulkan_semaphore();
    }
    const std::size_t n_swapchains = info.swapchain_infos.size();
    kartovo::InlineArray<VkSwapchainKHR, 2> swapchains(n_swapchains);
    kartovo::InlineArray<std::uint32_t, 2> image_indices(n_swapchains);
    kartovo::InlineArray<VkResult, 2> results(n_swapchains);
    for (std::size_t i = 0; i < n_swapchains; ++i) {
        swapchains[i] = info.swapchain_infos[i].swapchain->vulkan_swapchain();
        image_indices[i] = info.swapchain_infos[i].image_index;
        // Set beforehand so that an entry the driver leaves unwritten holds a defined value. If
        // the call fails, such an entry shows up as Optimal in the per-swapchain list.
        results[i] = VK_SUCCESS;
    }
    const VkPresentInfoKHR present_info =
        vulkan_present_info(wait_semaphores.span(), swapchains.span(), image_indices.span(), results.span());
    // The swapchains all belong to the queue's device, so the first one's table
    // serves the whole call.
    const SwapchainCommands& commands = info.swapchain_infos.front().swapchain->commands();
    const VkResult result = commands.vkQueuePresentKHR(handle_, &present_info);
    return present_outcome(result, std::span<const VkResult>(results.data(), results.size()));
}

// Waits for this queue alone, unlike Device::wait_idle, which covers the queues of the whole
// device.
std::expected<void, QueueWaitIdleError> Queue::wait_idle() const {
    const VkResult result = device_->commands().vkQueueWaitIdle(handle_);
    if (result != VK_SUCCESS) {
        return std::unexpected(QueueWaitIdleError::from_result(result));
    }
    return {};
}

std::string debug_string(const Queue& queue) {
    return "Queue { vulkan_queue: " + debug_handle(queue.vulkan_queue()) + ", device: " + debug_handle(queue.device()->vulkan_device()) +
           ", family_index: " + std::to_string(queue.family_index()) + ", index: " + std::to_string(queue.index()) +
           " }";
}

}  // namespace lla
