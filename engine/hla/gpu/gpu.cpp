/*
 * Builds the GPU as one chain: instance, list of physical devices, filter by capabilities,
 * selection, logical device, transfer queue, depth format. Each step uses what the earlier ones
 * produced, and a failing step returns at once with its error converted to `CreateGpuError`, so
 * the later steps can rely on their inputs being there.
 */
#include "engine/hla/gpu/gpu.hpp"

#include "engine/lla/types.hpp"

namespace hla {

artifact::ArtifactPromise<Gpu> Gpu::create(std::shared_ptr<const Caps> caps, PhysicalDeviceSelector pd_selector) {
    return artifact::ArtifactPromise<Gpu>::create(Gpu{std::move(caps), std::move(pd_selector)});
}

Gpu::Artifact Gpu::build(artifact::ArtifactResolver<Gpu>&) const {
    auto instance = lla::Instance::create(instance_create_info(*caps));
    if (!instance) {
        return std::unexpected(CreateGpuError(instance.error()));
    }
    auto devices = lla::PhysicalDevice::enumerate(*instance);
    if (!devices) {
        return std::unexpected(CreateGpuError(devices.error()));
    }
    // An incomplete list is used as it is: a device Vulkan did not list cannot be
    // picked anyway.
    auto candidates = supported_devices(*caps, devices->items());
    // Only a support check that could not be answered ends the build here. An empty candidate list
    // passes and becomes NoSuitablePhysicalDevice in `select_physical_device`.
    if (!candidates) {
        return std::unexpected(CreateGpuError(candidates.error()));
    }
    auto physical_device = select_physical_device(std::move(*candidates), pd_selector);
    if (!physical_device) {
        return std::unexpected(CreateGpuError(physical_device.error()));
    }
    auto created = create_device(*physical_device, *caps);
    if (!created) {
        return std::unexpected(CreateGpuError(created.error()));
    }
    const auto transfer_family = find_transfer_family(created->queue_families);
    if (!transfer_family) {
        return std::unexpected(CreateGpuError(NoTransferQueueFamily{}));
    }
    // `*transfer_family` is a position in the list, while the queue lookup takes Vulkan's family
    // index, hence the detour through `.index`. Queue 0 exists because `first_family` skips
    // families without queues and `create_device` requests every queue.
    lla::Queue transfer_queue =
        lla::Device::get_queue(created->device, created->queue_families[*transfer_family].index, 0);
    // Has to run before the next statement, which moves `created->device` away. Finding no format
    // is not an error: the artifact then holds none.
    const std::optional<VkFormat> depth_format = depth_format_of(created->device->physical_device());
    // `caps` is copied, not moved, since this method is const and the description can be built
    // again. The transfer family is kept as a position, which stays right when the list is moved.
    return std::make_shared<const GpuArtifact>(GpuArtifact{caps, std::move(*instance), std::move(created->device),
                                                           std::move(created->queue_families),
                                                           std::move(transfer_queue), *transfer_family,
                                                           depth_format});
}

std::string debug_string(const GpuArtifact& gpu) {
    std::string families;
    for (const QueueFamily& family : gpu.queue_families) {
        families += (families.empty() ? "" : ", ") + debug_string(family);
    }
    return "GpuArtifact { instance: " + lla::debug_handle(gpu.instance->vulkan_instance()) +
           ", device: " + lla::debug_handle(gpu.device->vulkan_device()) + ", queue_families: [" + families +
           "], transfer_queue: " + lla::debug_handle(gpu.transfer_queue.vulkan_queue()) +
           ", transfer_queue_family: " + std::to_string(gpu.transfer_queue_family) +
           ", depth_format: " + (gpu.depth_format ? std::to_string(*gpu.depth_format) : std::string("None")) + " }";
}

std::string debug_string(const Gpu&) {
    return "Gpu { pd_selector: .. }";
}

}  // namespace hla
