#pragma once

// Descriptor set layouts, pools and sets, and their writes.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace lla {

LLA_BUILDER_DECLARE(DescriptorSetLayoutCreateInfoBuilder);
struct DescriptorSetLayoutCreateInfo {
    VkDescriptorSetLayoutCreateFlags flags = 0;  // Defaults to no flags.
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    static DescriptorSetLayoutCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorSetLayoutCreateInfoBuilder, DescriptorSetLayoutCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(bindings, 1, required)
LLA_BUILDER_END(DescriptorSetLayoutCreateInfoBuilder, DescriptorSetLayoutCreateInfo)

LLA_BUILDER_DECLARE(DescriptorPoolCreateInfoBuilder);
struct DescriptorPoolCreateInfo {
    VkDescriptorPoolCreateFlags flags = 0;  // Defaults to no flags.
    std::uint32_t max_sets = 0;
    std::vector<VkDescriptorPoolSize> pool_sizes;
    static DescriptorPoolCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorPoolCreateInfoBuilder, DescriptorPoolCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(max_sets, 1, required)
LLA_BUILDER_FIELD(pool_sizes, 2, required)
LLA_BUILDER_END(DescriptorPoolCreateInfoBuilder, DescriptorPoolCreateInfo)

LLA_BUILDER_DECLARE(DescriptorSetAllocateInfoBuilder);
struct DescriptorSetAllocateInfo {
    std::shared_ptr<DescriptorPool> descriptor_pool;
    std::shared_ptr<DescriptorSetLayout> set_layout;
    static DescriptorSetAllocateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorSetAllocateInfoBuilder, DescriptorSetAllocateInfo)
LLA_BUILDER_FIELD(descriptor_pool, 0, required)
LLA_BUILDER_FIELD(set_layout, 1, required)
LLA_BUILDER_END(DescriptorSetAllocateInfoBuilder, DescriptorSetAllocateInfo)

LLA_BUILDER_DECLARE(DescriptorBufferInfoBuilder);
struct DescriptorBufferInfo {
    std::shared_ptr<Buffer> buffer;
    VkDeviceSize offset = 0;
    VkDeviceSize range = 0;
    static DescriptorBufferInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorBufferInfoBuilder, DescriptorBufferInfo)
LLA_BUILDER_FIELD(buffer, 0, required)
LLA_BUILDER_FIELD(offset, 1, required)
LLA_BUILDER_FIELD(range, 2, required)
LLA_BUILDER_END(DescriptorBufferInfoBuilder, DescriptorBufferInfo)

LLA_BUILDER_DECLARE(DescriptorImageInfoBuilder);
struct DescriptorImageInfo {
    std::shared_ptr<Sampler> sampler;
    std::shared_ptr<ImageView> image_view;
    VkImageLayout image_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    static DescriptorImageInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorImageInfoBuilder, DescriptorImageInfo)
LLA_BUILDER_FIELD(sampler, 0, required)
LLA_BUILDER_FIELD(image_view, 1, required)
LLA_BUILDER_FIELD(image_layout, 2, required)
LLA_BUILDER_END(DescriptorImageInfoBuilder, DescriptorImageInfo)

// The payload of one descriptor write; its case decides the descriptor type.
class WriteDescriptors {
public:
    struct InlineUniformBlock {
        std::vector<std::uint8_t> data;
    };
    struct Sampler {
        std::vector<DescriptorImageInfo> infos;
    };
    struct CombinedImageSampler {
        std::vector<DescriptorImageInfo> infos;
    };
    struct SampledImage {
        std::vector<DescriptorImageInfo> infos;
    };
    struct StorageImage {
        std::vector<DescriptorImageInfo> infos;
    };
    struct InputAttachment {
        std::vector<DescriptorImageInfo> infos;
    };
    struct UniformTexelBuffer {
        std::vector<std::shared_ptr<BufferView>> views;
    };
    struct StorageTexelBuffer {
        std::vector<std::shared_ptr<BufferView>> views;
    };
    struct UniformBuffer {
        std::vector<DescriptorBufferInfo> infos;
    };
    struct StorageBuffer {
        std::vector<DescriptorBufferInfo> infos;
    };
    struct UniformBufferDynamic {
        std::vector<DescriptorBufferInfo> infos;
    };
    struct StorageBufferDynamic {
        std::vector<DescriptorBufferInfo> infos;
    };
    using Variant = std::variant<InlineUniformBlock, Sampler, CombinedImageSampler, SampledImage, StorageImage,
                                 InputAttachment, UniformTexelBuffer, StorageTexelBuffer, UniformBuffer, StorageBuffer,
                                 UniformBufferDynamic, StorageBufferDynamic>;

    WriteDescriptors() = default;
    template <class Case>
        requires std::constructible_from<Variant, Case>
    WriteDescriptors(Case payload) : value_(std::move(payload)) {}

    const Variant& value() const { return value_; }

private:
    Variant value_;
};

// The Vulkan descriptor type of the payload's case.
VkDescriptorType vulkan_descriptor_type(const WriteDescriptors& descriptors);

LLA_BUILDER_DECLARE(WriteDescriptorSetBuilder);
struct WriteDescriptorSet {
    std::uint32_t dst_binding = 0;
    std::uint32_t dst_array_element = 0;
    WriteDescriptors descriptors;
    static WriteDescriptorSetBuilder<0> builder();
};
LLA_BUILDER_BEGIN(WriteDescriptorSetBuilder, WriteDescriptorSet)
LLA_BUILDER_FIELD(dst_binding, 0, required)
LLA_BUILDER_FIELD(dst_array_element, 1, required)
LLA_BUILDER_FIELD(descriptors, 2, required)
LLA_BUILDER_END(WriteDescriptorSetBuilder, WriteDescriptorSet)

LLA_BUILDER_DECLARE(CopyDescriptorSetBuilder);
struct CopyDescriptorSet {
    std::shared_ptr<DescriptorSet> src_set;
    std::uint32_t src_binding = 0;
    std::uint32_t src_array_element = 0;
    std::shared_ptr<DescriptorSet> dst_set;
    std::uint32_t dst_binding = 0;
    std::uint32_t dst_array_element = 0;
    std::uint32_t descriptor_count = 0;
    static CopyDescriptorSetBuilder<0> builder();
};
LLA_BUILDER_BEGIN(CopyDescriptorSetBuilder, CopyDescriptorSet)
LLA_BUILDER_FIELD(src_set, 0, required)
LLA_BUILDER_FIELD(src_binding, 1, required)
LLA_BUILDER_FIELD(src_array_element, 2, required)
LLA_BUILDER_FIELD(dst_set, 3, required)
LLA_BUILDER_FIELD(dst_binding, 4, required)
LLA_BUILDER_FIELD(dst_array_element, 5, required)
LLA_BUILDER_FIELD(descriptor_count, 6, required)
LLA_BUILDER_END(CopyDescriptorSetBuilder, CopyDescriptorSet)

}  // namespace lla
