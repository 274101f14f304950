#pragma once

// The choice of the physical device: the instance a capability set asks for, the
// devices that support the set, and the application's pick among them.

#include "engine/hla/error.hpp"
#include "engine/hla/gpu/caps.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/instance.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace hla {

// The application's pick among the candidates (the devices that support its
// capability set, in enumeration order): a position in the list, or none when no
// candidate will do. It is asked again at every build of the GPU.
using PhysicalDeviceSelector = std::function<std::optional<std::size_t>(std::span<const lla::PhysicalDevice>)>;

// Always the first candidate.
std::optional<std::size_t> default_device_selector(std::span<const lla::PhysicalDevice> candidates);

// The layers and extensions of `caps`, without application info, so the instance
// is a Vulkan 1.0 instance.
lla::InstanceCreateInfo instance_create_info(const Caps& caps);

// The devices that `caps` supports, in the order given. The first device for which
// a capability cannot tell ends the search with its `CapSupportCheck`.
std::expected<std::vector<lla::PhysicalDevice>, CapSupportCheck> supported_devices(
    const Caps& caps, std::span<const lla::PhysicalDevice> devices);

// The candidate `selector` picks. No candidates (the selector is then not asked) or
// no pick gives `NoSuitablePhysicalDevice`; a position outside the list is a broken
// selector and stops the program.
std::expected<lla::PhysicalDevice, NoSuitablePhysicalDevice> select_physical_device(
    std::vector<lla::PhysicalDevice> candidates, const PhysicalDeviceSelector& selector);

}  // namespace hla
