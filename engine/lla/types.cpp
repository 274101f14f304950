/*
 * Turns the layer's small value types into what Vulkan structures expect and into text for debug
 * descriptions. An extent or a sharing mode holds one case of a variant, and each conversion picks
 * its result by that case, through std::visit, the case index or a direct test. None of them
 * changes the value it is given.
 */
#include "engine/lla/types.hpp"

#include <cstdio>

namespace lla {

std::string debug_handle(std::uint64_t handle) {
    char text[32];
    // The longest result, "0x" with 16 digits and the terminator, takes 19 of the 32 bytes.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(handle));
    return text;
}

VkExtent3D Extent::vulkan_extent_3d() const {
    return std::visit(
        [](const auto& extent) -> VkExtent3D {
            using E = std::decay_t<decltype(extent)>;
            if constexpr (std::is_same_v<E, Type1D>) {
                return {extent.width, 1, 1};
            } else if constexpr (std::is_same_v<E, Type2D>) {
                return {extent.width, extent.height, 1};
            } else {
                return {extent.width, extent.height, extent.depth};
            }
        },
        value_);
}

VkImageType Extent::vulkan_image_type() const {
    // The cases are declared in the order of VkImageType.
    static_assert(VK_IMAGE_TYPE_1D == 0 && VK_IMAGE_TYPE_2D == 1 && VK_IMAGE_TYPE_3D == 2);
    // The index follows the order of Extent::Variant, so Type2D gives 1. The assertion checks only
    // the Vulkan side; reordering the variant would still compile.
    return static_cast<VkImageType>(value_.index());
}

std::string debug_string(const Extent& extent) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Extent::Type1D>) {
                return "Type1D { width: " + std::to_string(e.width) + " }";
            } else if constexpr (std::is_same_v<E, Extent::Type2D>) {
                return "Type2D { width: " + std::to_string(e.width) + ", height: " + std::to_string(e.height) + " }";
            } else {
                return "Type3D { width: " + std::to_string(e.width) + ", height: " + std::to_string(e.height) +
                       ", depth: " + std::to_string(e.depth) + " }";
            }
        },
        extent.value());
}

VkSharingMode SharingMode::vulkan_sharing_mode() const {
    return std::holds_alternative<Exclusive>(value_) ? VK_SHARING_MODE_EXCLUSIVE : VK_SHARING_MODE_CONCURRENT;
}

const std::vector<std::uint32_t>& SharingMode::queue_family_indices() const {
    // Gives the exclusive case something to refer to after the call. The other reference lives
    // only as long as the SharingMode.
    static const std::vector<std::uint32_t> none;
    if (const auto* concurrent = std::get_if<Concurrent>(&value_)) {
        return concurrent->queue_family_indices;
    }
    return none;
}

std::string debug_string(const SharingMode& mode) {
    const auto& indices = mode.queue_family_indices();
    if (mode.vulkan_sharing_mode() == VK_SHARING_MODE_EXCLUSIVE) {
        return "Exclusive";
    }
    std::string text = "Concurrent([";
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Families 0 and 2 give "Concurrent([0, 2])".
        text += (i == 0 ? "" : ", ") + std::to_string(indices[i]);
    }
    return text + "])";
}

}  // namespace lla
