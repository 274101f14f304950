#pragma once

// Device memory: the markers that fix in a resource's type which memory it wants,
// the allocator's errors, and the choice of a memory type. Every buffer and image
// gets a dedicated block of the first memory type that accepts it and has all the
// requested properties; nothing else (heap size, extra properties) is weighed.

#include "engine/hla/error.hpp"
#include "engine/hla/gpu/error.hpp"
#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstdint>
#include <expected>

namespace hla {

// A memory access marker: the memory properties it asks for, and whether the host
// can map that memory.
template <class M>
concept MemoryAccess = requires {
    { M::flags() } -> std::same_as<VkMemoryPropertyFlags>;
    { M::is_host_visible() } -> std::same_as<bool>;
    { M::name } -> std::convertible_to<const char*>;
};

// Device-local: fastest for the GPU, not mappable.
struct Dl {
    static constexpr const char* name = "Dl";
    static constexpr VkMemoryPropertyFlags flags() { return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; }
    static constexpr bool is_host_visible() { return false; }
};

// Host-visible: mappable; writes need a flush unless the memory type happens to be
// coherent too.
struct Hv {
    static constexpr const char* name = "Hv";
    static constexpr VkMemoryPropertyFlags flags() { return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT; }
    static constexpr bool is_host_visible() { return true; }
};

// Host-visible and host-coherent: mappable, writes visible without a flush.
struct HvHc {
    static constexpr const char* name = "HvHc";
    static constexpr VkMemoryPropertyFlags flags() {
        return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }
    static constexpr bool is_host_visible() { return true; }
};

// Building the allocator, which only fails when building its GPU fails.
LLA_OPERATION_ERROR(CreateAllocatorError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,
                    NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,
                    IncompatibleDriver);

// Allocating and binding a resource's memory, including an allocator that could
// not be built (each of its causes reads as the same case here).
LLA_OPERATION_ERROR(AllocateMemoryError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,
                    NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,
                    IncompatibleDriver, InvalidExternalHandle, InvalidOpaqueCaptureAddress, NoSuitableMemoryType);

// The lowest memory type index i whose bit is set in `memory_type_bits` (the types
// a resource accepts) and whose property flags contain every flag of `requested`.
std::expected<std::uint32_t, NoSuitableMemoryType> choose_memory_type(
    const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t memory_type_bits,
    VkMemoryPropertyFlags requested);

}  // namespace hla
