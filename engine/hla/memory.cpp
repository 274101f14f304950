#include "engine/hla/memory.hpp"

namespace hla {

std::expected<std::uint32_t, NoSuitableMemoryType> choose_memory_type(
    const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t memory_type_bits,
    VkMemoryPropertyFlags requested) {
    for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
        const bool accepted = (memory_type_bits & (1u << i)) != 0;
        if (accepted && (properties.memoryTypes[i].propertyFlags & requested) == requested) {
            return i;
        }
    }
    return std::unexpected(NoSuitableMemoryType{});
}

}  // namespace hla
