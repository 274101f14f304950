#pragma once

// Shader bindings: what kind of descriptor each binding of a shader set is, and
// the concrete resource one binding stands for on one swapchain image.

#include "engine/lla/buffer.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace hla {

// The kinds of binding; the codes are fixed.
enum class BindingType : std::uint8_t {
    UniformBuffer = 0,
    StorageBuffer = 1,
    CombinedImageSampler = 2,
};

VkDescriptorType vulkan_descriptor_type(BindingType type);

// "UniformBuffer", ...
std::string debug_string(BindingType type);

// Binding i of `types` as binding number i, one descriptor, seen by every graphics
// stage: a set's layout follows from its bindings' kinds alone.
std::vector<lla::DescriptorSetLayoutBinding> descriptor_layout_bindings(std::span<const BindingType> types);

// One binding resolved for one swapchain image.
class ResolvedBindingDescriptor {
public:
    struct UniformBuffer {
        std::shared_ptr<lla::Buffer> buffer;
    };
    struct StorageBuffer {
        std::shared_ptr<lla::Buffer> buffer;
    };
    struct CombinedImageSampler {
        std::shared_ptr<lla::Sampler> sampler;
        std::shared_ptr<lla::ImageView> view;
    };
    using Variant = std::variant<UniformBuffer, StorageBuffer, CombinedImageSampler>;

    template <class Case>
        requires std::constructible_from<Variant, Case>
    ResolvedBindingDescriptor(Case resolved) : value_(std::move(resolved)) {}

    const Variant& value() const { return value_; }

    BindingType binding_type() const;

    // The write of this descriptor into binding `binding` of a set: a whole
    // buffer from offset 0, or the sampler with the view in the layout shaders
    // read images in.
    lla::WriteDescriptorSet vulkan_descriptor_write(std::uint32_t binding) const;

private:
    Variant value_;
};

// "UniformBuffer(Buffer(0x..))": the case and the handles of its resources.
std::string debug_string(const ResolvedBindingDescriptor& descriptor);

}  // namespace hla
