#include "engine/lla/descriptor.hpp"

namespace lla {

VkDescriptorType vulkan_descriptor_type(const WriteDescriptors& descriptors) {
    // In the order of the cases.
    static constexpr VkDescriptorType types[] = {
        VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT, VK_DESCRIPTOR_TYPE_SAMPLER,
        VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,   VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,            VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT,
        VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,     VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,           VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,   VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
    };
    static_assert(std::size(types) == std::variant_size_v<WriteDescriptors::Variant>);
    return types[descriptors.value().index()];
}

}  // namespace lla
