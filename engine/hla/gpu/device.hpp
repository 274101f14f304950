#pragma once

// Creating the logical device for a capability set: every queue of every queue
// family, the set's device extensions, and every feature the device supports.

#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/gpu/error.hpp"
#include "engine/lla/device.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace hla {

// A queue family of the created device.
struct QueueFamily {
    std::uint32_t index = 0;
    VkQueueFamilyProperties props{};
    // Queues created in this family: all it has.
    std::uint32_t n_queues = 0;
};

std::string debug_string(const QueueFamily& family);

// One entry per family, in family index order, each with all of its queues.
std::vector<QueueFamily> queue_families_of(std::span<const VkQueueFamilyProperties> families);

// The extensions to enable: each required name, and each optional name that
// `available` contains, in the order asked for. A name asked for twice is kept
// twice; a required name the device lacks is kept, so that creation reports it.
std::vector<std::string> device_extension_names(std::span<const MaybeOptional> wanted,
                                                const std::set<std::string>& available);

struct CreatedDevice {
    std::shared_ptr<lla::Device> device;
    std::vector<QueueFamily> queue_families;
};

// Creates the device with every queue of every family (priority 1.0), no layers,
// the extensions of `caps` (`device_extension_names`) and every supported feature.
// On failure nothing is left.
std::expected<CreatedDevice, CreateDeviceError> create_device(const lla::PhysicalDevice& physical_device,
                                                              const Caps& caps);

// The position in `families` of the first family with queues that `accepts`, or
// none. Every "which family does X" question of the engine is one predicate here.
template <class Accepts>
std::optional<std::size_t> first_family(std::span<const QueueFamily> families, Accepts&& accepts) {
    for (std::size_t i = 0; i < families.size(); ++i) {
        if (families[i].n_queues > 0 && accepts(families[i])) {
            return i;
        }
    }
    return std::nullopt;
}

// Whether `family` sets every bit of `flags`.
bool has_flags(const QueueFamily& family, VkQueueFlags flags);

// The position in `families` of the family for transfers: the first that sets the
// transfer bit, else the first graphics family, else the first compute family.
// Graphics and compute queues can transfer without setting the bit, and a device
// may well leave it unset; only a device with neither has no family for it.
std::optional<std::size_t> find_transfer_family(std::span<const QueueFamily> families);

}  // namespace hla
