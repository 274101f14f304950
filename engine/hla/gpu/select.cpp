/*
 * Narrows the listed physical devices to one. `supported_devices` keeps those the capability set
 * accepts, in their listed order, and `select_physical_device` lets the selector choose among them
 * by position.
 */
#include "engine/hla/gpu/select.hpp"

#include "base/stop.hpp"

#include <string>

namespace hla {

std::optional<std::size_t> default_device_selector(std::span<const lla::PhysicalDevice>) {
    // Position 0 exists whenever `select_physical_device` asks, because it returns early on an
    // empty list.
    return 0;
}

lla::InstanceCreateInfo instance_create_info(const Caps& caps) {
    lla::InstanceCreateInfo info;
    info.enabled_extension_names = caps.all_instance_ext_names();
    info.enabled_layer_names = caps.all_instance_layer_names();
    return info;
}

std::expected<std::vector<lla::PhysicalDevice>, CapSupportCheck> supported_devices(
    const Caps& caps, std::span<const lla::PhysicalDevice> devices) {
    std::vector<lla::PhysicalDevice> candidates;
    for (const lla::PhysicalDevice& device : devices) {
        const SupportCheck supported = caps.are_supported_by(device);
        if (!supported) {
            // One unanswered check discards the whole result, even if earlier devices were
            // accepted.
            return std::unexpected(supported.error());
        }
        if (*supported) {
            candidates.push_back(device);
        }
    }
    return candidates;
}

std::expected<lla::PhysicalDevice, NoSuitablePhysicalDevice> select_physical_device(
    std::vector<lla::PhysicalDevice> candidates, const PhysicalDeviceSelector& selector) {
    if (candidates.empty()) {
        return std::unexpected(NoSuitablePhysicalDevice{});
    }
    const std::optional<std::size_t> position = selector(candidates);
    if (!position) {
        return std::unexpected(NoSuitablePhysicalDevice{});
    }
    // Positions count within the candidates, not the full device list: with two candidates, 0 and
    // 1 are valid and 2 stops the program instead of returning an error.
    if (*position >= candidates.size()) {
        kartovo::stop("The physical-device selector chose position " + std::to_string(*position) + " of " +
                      std::to_string(candidates.size()) + " candidates");
    }
    return std::move(candidates[*position]);
}

}  // namespace hla
