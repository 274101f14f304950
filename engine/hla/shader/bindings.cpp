/*
 * Turns the kinds of a shader set's bindings, and the resources resolved for them, into the
 * structures Vulkan wants. One table, indexed by a kind's code, supplies both the descriptor type
 * for the set layout and the name for debug text. The layout is made from kinds alone, while a
 * write is made from the resource held in the variant. The two agree on a binding only if the
 * enum's codes, the table's rows and the variant's cases keep the same order.
 */
#include "engine/hla/shader/bindings.hpp"

#include "base/stop.hpp"

namespace hla {

namespace {

struct TypeEntry {
    const char* name;
    VkDescriptorType descriptor_type;
};

// Indexed by the type's code.
constexpr TypeEntry type_table[] = {
    {"UniformBuffer", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
    {"StorageBuffer", VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
    {"CombinedImageSampler", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
};

// Stops the program for a code past the last row: with three rows, codes 0 to 2 return a row and a
// cast value of 3 stops. The reference stays valid because the table is static.
const TypeEntry& entry_of(BindingType type) {
    const auto code = static_cast<std::size_t>(type);
    if (code >= std::size(type_table)) {
        kartovo::stop("Unknown binding type " + std::to_string(code));
    }
    return type_table[code];
}

// A buffer descriptor sees the whole buffer: its users write and read the items
// the buffer holds, however many that is at the moment.
lla::DescriptorBufferInfo whole(const std::shared_ptr<lla::Buffer>& buffer) {
    return lla::DescriptorBufferInfo::builder().buffer(buffer).offset(0).range(VK_WHOLE_SIZE).build();
}

}  // namespace

VkDescriptorType vulkan_descriptor_type(BindingType type) { return entry_of(type).descriptor_type; }

std::string debug_string(BindingType type) { return entry_of(type).name; }

// The position in the span becomes the binding number, so {UniformBuffer, CombinedImageSampler}
// gives a uniform buffer at 0 and an image sampler at 1. An empty span gives an empty list.
std::vector<lla::DescriptorSetLayoutBinding> descriptor_layout_bindings(std::span<const BindingType> types) {
    std::vector<lla::DescriptorSetLayoutBinding> bindings;
    bindings.reserve(types.size());
    for (std::uint32_t i = 0; i < types.size(); ++i) {
        bindings.push_back(lla::DescriptorSetLayoutBinding::builder()
                               .binding(i)
                               .descriptor_type(vulkan_descriptor_type(types[i]))
                               .descriptor_count(1)
                               .stage_flags(VK_SHADER_STAGE_ALL_GRAPHICS)
                               .build());
    }
    return bindings;
}

BindingType ResolvedBindingDescriptor::binding_type() const {
    // The cases are declared in the order of the codes.
    return static_cast<BindingType>(value_.index());
}

// The caller passes the same number that the layout gave this binding. Array element 0 is the only
// one, as each layout binding has a descriptor count of 1.
lla::WriteDescriptorSet ResolvedBindingDescriptor::vulkan_descriptor_write(std::uint32_t binding) const {
    lla::WriteDescriptors descriptors = std::visit(
        [](const auto& resolved) -> lla::WriteDescriptors {
            using Case = std::decay_t<decltype(resolved)>;
            // The choice is made at compile time because the cases have different members: the
            // sampler case has no `buffer`.
            if constexpr (std::is_same_v<Case, UniformBuffer>) {
                return lla::WriteDescriptors::UniformBuffer{{whole(resolved.buffer)}};
            } else if constexpr (std::is_same_v<Case, StorageBuffer>) {
                return lla::WriteDescriptors::StorageBuffer{{whole(resolved.buffer)}};
            } else {
                // The image must be in this layout when a draw reads it; the write itself performs
                // no transition.
                return lla::WriteDescriptors::CombinedImageSampler{{lla::DescriptorImageInfo::builder()
                                                                        .sampler(resolved.sampler)
                                                                        .image_view(resolved.view)
                                                                        .image_layout(
                                                                            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
                                                                        .build()}};
            }
        },
        value_);
    return lla::WriteDescriptorSet::builder().dst_binding(binding).dst_array_element(0).descriptors(std::move(descriptors)).build();
}

std::string debug_string(const ResolvedBindingDescriptor& descriptor) {
    return std::visit(
        [](const auto& resolved) -> std::string {
            using Case = std::decay_t<decltype(resolved)>;
            if constexpr (std::is_same_v<Case, ResolvedBindingDescriptor::UniformBuffer>) {
                return "UniformBuffer(" + lla::debug_string(lla::DescriptorResource(resolved.buffer)) + ")";
            } else if constexpr (std::is_same_v<Case, ResolvedBindingDescriptor::StorageBuffer>) {
                return "StorageBuffer(" + lla::debug_string(lla::DescriptorResource(resolved.buffer)) + ")";
            } else {
                // Takes whichever case is not a buffer, so a new case in the variant needs its own
                // branch above.
                return "CombinedImageSampler(" + lla::debug_string(lla::DescriptorResource(resolved.sampler)) + ", " +
                       lla::debug_string(lla::DescriptorResource(resolved.view)) + ")";
            }
        },
        descriptor.value());
}

}  // namespace hla
