/*
 * Makes the logical device for a chosen physical device and describes its queue families.
 * `create_device` turns the family properties into queue requests, narrows the wanted extensions
 * to those to enable, and returns the device together with the family list. That list is what
 * `find_transfer_family` later searches by way of `first_family`, which yields positions in the
 * list.
 */
#include "engine/hla/gpu/device.hpp"

#include "engine/lla/types.hpp"

#include <algorithm>

namespace hla {

std::string debug_string(const QueueFamily& family) {
    return "QueueFamily { index: " + std::to_string(family.index) +
           ", queue_flags: " + std::to_string(family.props.queueFlags) +
           ", n_queues: " + std::to_string(family.n_queues) + " }";
}

std::vector<QueueFamily> queue_families_of(std::span<const VkQueueFamilyProperties> families) {
    std::vector<QueueFamily> result;
    result.reserve(families.size());
    for (std::uint32_t index = 0; index < families.size(); ++index) {
        // Vulkan identifies a family by its place in the property list, so in this result an
        // entry's position and its `index` are equal.
        result.push_back(QueueFamily{index, families[index], families[index].queueCount});
    }
    return result;
}

std::vector<std::string> device_extension_names(std::span<const MaybeOptional> wanted,
                                                const std::set<std::string>& available) {
    std::vector<std::string> names;
    for (const MaybeOptional& extension : wanted) {
        // With A required, B and C optional, and only B available, the result is A, B: A stays
        // although it is missing, C is dropped.
        if (!extension.is_optional() || available.contains(extension.get())) {
            names.push_back(extension.get());
        }
    }
    return names;
}

std::expected<CreatedDevice, CreateDeviceError> create_device(const lla::PhysicalDevice& physical_device,
                                                              const Caps& caps) {
    std::vector<QueueFamily> families = queue_families_of(physical_device.get_queue_family_properties());
    std::vector<lla::QueueCreateInfo> queue_infos;
    queue_infos.reserve(families.size());
    for (const QueueFamily& family : families) {
        // The request carries no separate queue count; the number of priorities gives it, so a
        // family of four queues gets four entries of 1.0.
        queue_infos.push_back(lla::QueueCreateInfo::builder()
                                  .queue_family_index(family.index)
                                  .queue_priorities(std::vector<float>(family.n_queues, 1.0f))
                                  .build());
    }

    auto listed = physical_device.enumerate_extension_properties();
    if (!listed) {
        return std::unexpected(CreateDeviceError(listed.error()));
    }
    std::set<std::string> available;
    for (const VkExtensionProperties& extension : *listed) {
        available.insert(extension.extensionName);
    }
    const std::vector<MaybeOptional> wanted = caps.all_device_ext_names();

    auto device = lla::Device::create(physical_device, lla::DeviceCreateInfo::builder()
                                                           .queue_create_infos(std::move(queue_infos))
                                                           .enabled_extension_names(
                                                               device_extension_names(wanted, available))
                                                           .build());
    if (!device) {
        return std::unexpected(CreateDeviceError(device.error()));
    }
    // `families` was only read while building the requests, so it still describes exactly the
    // queues that were asked for.
    return CreatedDevice{std::move(*device), std::move(families)};
}

bool has_flags(const QueueFamily& family, VkQueueFlags flags) { return (family.props.queueFlags & flags) == flags; }

std::optional<std::size_t> find_transfer_family(std::span<const QueueFamily> families) {
    // The flags form the outer loop, so a later family with the transfer bit beats an earlier one
    // without it. If family 0 has graphics and compute and family 1 has transfer, the result is 1.
    // If family 0 has graphics and transfer, it wins even over a transfer-only family 1.
    for (const VkQueueFlags flag : {VK_QUEUE_TRANSFER_BIT, VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_COMPUTE_BIT}) {
        // The condition tests whether a position was found, not its value, so position 0 counts as
        // a hit.
        if (auto found = first_family(families, [flag](const QueueFamily& family) { return has_flags(family, flag); })) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace hla
