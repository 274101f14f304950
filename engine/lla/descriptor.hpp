#pragma once

// Descriptor set layouts, pools and sets, and their writes.

#include "engine/lla/builder.hpp"
#include "engine/lla/device_child.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lla {

// One binding of a set layout. It holds its immutable samplers itself, where the
// Vulkan structure would point at handles that nobody keeps.
LLA_BUILDER_DECLARE(DescriptorSetLayoutBindingBuilder);
struct DescriptorSetLayoutBinding {
    std::uint32_t binding = 0;
    VkDescriptorType descriptor_type = VK_DESCRIPTOR_TYPE_SAMPLER;
    std::uint32_t descriptor_count = 0;
    VkShaderStageFlags stage_flags = 0;
    // Defaults to none. Otherwise one sampler per descriptor, for the sampler and
    // combined image sampler types.
    std::vector<std::shared_ptr<Sampler>> immutable_samplers;
    static DescriptorSetLayoutBindingBuilder<0> builder();
};
LLA_BUILDER_BEGIN(DescriptorSetLayoutBindingBuilder, DescriptorSetLayoutBinding)
LLA_BUILDER_FIELD(binding, 0, required)
LLA_BUILDER_FIELD(descriptor_type, 1, required)
LLA_BUILDER_FIELD(descriptor_count, 2, required)
LLA_BUILDER_FIELD(stage_flags, 3, required)
LLA_BUILDER_FIELD(immutable_samplers, 4, optional)
LLA_BUILDER_END(DescriptorSetLayoutBindingBuilder, DescriptorSetLayoutBinding)

LLA_BUILDER_DECLARE(DescriptorSetLayoutCreateInfoBuilder);
struct DescriptorSetLayoutCreateInfo {
    VkDescriptorSetLayoutCreateFlags flags = 0;  // Defaults to no flags.
    std::vector<DescriptorSetLayoutBinding> bindings;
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

// A descriptor set layout. Keeps the immutable samplers of its bindings, which
// sets of this layout use.
class DescriptorSetLayout : public DeviceChild<DescriptorSetLayout, VkDescriptorSetLayout,
                                               &DeviceCommands::vkDestroyDescriptorSetLayout> {
public:
    static constexpr const char* type_name = "DescriptorSetLayout";
    static constexpr const char* handle_name = "vulkan_descriptor_set_layout";

    // A binding with immutable samplers needs one per descriptor; any other count
    // stops the program. On failure nothing is created.
    static std::expected<std::shared_ptr<DescriptorSetLayout>, CreateDescriptorSetLayoutError> create(
        std::shared_ptr<Device> device, const DescriptorSetLayoutCreateInfo& info);

    VkDescriptorSetLayout vulkan_descriptor_set_layout() const { return handle(); }
    // Those of every binding, in binding order.
    const std::vector<std::shared_ptr<Sampler>>& immutable_samplers() const { return immutable_samplers_; }

private:
    friend DeviceChild;
    using DeviceChild::DeviceChild;

    std::vector<std::shared_ptr<Sampler>> immutable_samplers_;
};

class DescriptorPool
    : public DeviceChild<DescriptorPool, VkDescriptorPool, &DeviceCommands::vkDestroyDescriptorPool> {
public:
    static constexpr const char* type_name = "DescriptorPool";
    static constexpr const char* handle_name = "vulkan_descriptor_pool";

    // On failure nothing is created.
    static std::expected<std::shared_ptr<DescriptorPool>, CreateDescriptorPoolError> create(
        std::shared_ptr<Device> device, const DescriptorPoolCreateInfo& info);

    VkDescriptorPool vulkan_descriptor_pool() const { return handle(); }

    // Frees every set allocated from the pool: their wrappers must not be used
    // afterwards, and no pending command buffer may use them.
    std::expected<void, ResetDescriptorPoolError> reset(VkDescriptorPoolResetFlags flags) const;

private:
    friend DeviceChild;
    using DeviceChild::DeviceChild;
};

// The resource behind a written descriptor, held so that it lives as long as the
// set that refers to it.
class DescriptorResource {
public:
    using Variant = std::variant<std::shared_ptr<Sampler>, std::shared_ptr<ImageView>, std::shared_ptr<BufferView>,
                                 std::shared_ptr<Buffer>>;

    template <class Resource>
        requires std::constructible_from<Variant, std::shared_ptr<Resource>>
    DescriptorResource(std::shared_ptr<Resource> resource) : value_(std::move(resource)) {}

    const Variant& value() const { return value_; }

    friend bool operator==(const DescriptorResource&, const DescriptorResource&) = default;

private:
    Variant value_;
};

// "Buffer(0x..)": the case and the resource's handle.
std::string debug_string(const DescriptorResource& resource);

// A descriptor set, freed with its pool. Keeps the pool, the layout and the
// resources written into it.
class DescriptorSet {
public:
    // Allocates one set of `info.set_layout` from the pool. On failure nothing is
    // allocated.
    static std::expected<std::shared_ptr<DescriptorSet>, AllocateDescriptorSetError> create(
        const DescriptorSetAllocateInfo& info);
    // Adopts `raw`, allocated from `descriptor_pool` with `descriptor_set_layout`,
    // with no resources.
    static std::shared_ptr<DescriptorSet> from_raw_parts(VkDescriptorSet raw,
                                                         std::shared_ptr<DescriptorPool> descriptor_pool,
                                                         std::shared_ptr<DescriptorSetLayout> descriptor_set_layout);

    DescriptorSet(const DescriptorSet&) = delete;
    DescriptorSet& operator=(const DescriptorSet&) = delete;
    // Frees nothing on the Vulkan side: the set goes with its pool.
    ~DescriptorSet() = default;

    VkDescriptorSet vulkan_descriptor_set() const { return handle_; }
    const std::shared_ptr<DescriptorPool>& descriptor_pool() const { return descriptor_pool_; }
    const std::shared_ptr<DescriptorSetLayout>& descriptor_set_layout() const { return descriptor_set_layout_; }
    // Everything ever written into the set, in write order. An overwritten
    // descriptor's resource stays until the set goes: the engine writes each set
    // once, and keeping too much is safe where keeping too little is not.
    const std::vector<DescriptorResource>& resources() const { return resources_; }

    // Performs all `writes` into this set in one vkUpdateDescriptorSets call and
    // keeps what they refer to. The set must not be in use by a pending command
    // buffer.
    void write(const std::vector<WriteDescriptorSet>& writes);
    // Performs all `copies` in one vkUpdateDescriptorSets call. Each destination set
    // keeps every resource of its source, since a copy may carry any of them.
    static void copy(const std::vector<CopyDescriptorSet>& copies);

private:
    DescriptorSet(VkDescriptorSet handle, std::shared_ptr<DescriptorPool> descriptor_pool,
                  std::shared_ptr<DescriptorSetLayout> descriptor_set_layout)
        : handle_(handle), descriptor_pool_(std::move(descriptor_pool)),
          descriptor_set_layout_(std::move(descriptor_set_layout)) {}

    VkDescriptorSet handle_;
    std::shared_ptr<DescriptorPool> descriptor_pool_;
    std::shared_ptr<DescriptorSetLayout> descriptor_set_layout_;
    std::vector<DescriptorResource> resources_;
};

std::string debug_string(const DescriptorSet& set);

}  // namespace lla
