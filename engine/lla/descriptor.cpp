/*
 * Builds Vulkan descriptor set layouts, pools and sets, and updates sets while keeping alive what
 * their descriptors refer to. Vulkan stores only handles, so a layout holds its immutable
 * samplers, and a set holds its pool, its layout and a growing list of the resources written into
 * it. A write goes from the payload's variant case to a Vulkan descriptor type and to temporary
 * arrays that the Vulkan structures point into, then through one update call, after which the
 * resources join the set's list. Copies pass that list on from source to destination. The
 * temporary arrays have to outlive the update call.
 */
#include "engine/lla/descriptor.hpp"

#include "base/stop.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/detail.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"

#include <type_traits>

namespace lla {

// Uses the variant's index as a position in the table. A UniformBuffer payload, for example, is
// case 8 and yields the entry at position 8, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER.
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
    // Catches a case added without a table entry, or the reverse. It does not notice a changed
    // order, so the table and the variant must be reordered together.
    static_assert(std::size(types) == std::variant_size_v<WriteDescriptors::Variant>);
    return types[descriptors.value().index()];
}

// ---------------------------------------------------------------------------
// DescriptorSetLayout and DescriptorPool

std::expected<std::shared_ptr<DescriptorSetLayout>, CreateDescriptorSetLayoutError> DescriptorSetLayout::create(
    std::shared_ptr<Device> device, const DescriptorSetLayoutCreateInfo& info) {
    // The sampler handles of each binding, alive until the call returns.
    std::vector<std::vector<VkSampler>> samplers(info.bindings.size());
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    bindings.reserve(info.bindings.size());
    // Shared references to the immutable samplers of all bindings in one flat list. It becomes the
    // layout's own list once creation has succeeded; on failure it is simply dropped.
    std::vector<std::shared_ptr<Sampler>> kept;
    for (std::size_t i = 0; i < info.bindings.size(); ++i) {
        const DescriptorSetLayoutBinding& binding = info.bindings[i];
        VkDescriptorSetLayoutBinding vulkan{};
        vulkan.binding = binding.binding;
        vulkan.descriptorType = binding.descriptor_type;
        vulkan.descriptorCount = binding.descriptor_count;
        vulkan.stageFlags = binding.stage_flags;
        // Without immutable samplers, pImmutableSamplers stays null from the value initialization
        // above, and samplers are then written into the sets instead.
        if (!binding.immutable_samplers.empty()) {
            // Vulkan reads one sampler per descriptor.
            if (binding.immutable_samplers.size() != binding.descriptor_count) {
                // With 4 descriptors and 3 samplers, Vulkan would read a fourth handle past the
                // end of the array, so a mismatch stops the program rather than returning an
                // error.
                kartovo::stop("Binding " + std::to_string(binding.binding) + " has " +
                              std::to_string(binding.descriptor_count) + " descriptors but " +
                              std::to_string(binding.immutable_samplers.size()) + " immutable samplers");
            }
            for (const auto& sampler : binding.immutable_samplers) {
                samplers[i].push_back(sampler->vulkan_sampler());
            }
            // Taken after the last push_back, since growth would move the handles. The outer
            // vector has its full size from the start, so pointers from earlier bindings stay
            // valid as well.
            vulkan.pImmutableSamplers = samplers[i].data();
            // Bindings with 2 and 1 samplers leave 3 entries here, in binding order. A sampler
            // used twice is listed twice.
            kept.insert(kept.end(), binding.immutable_samplers.begin(), binding.immutable_samplers.end());
        }
        bindings.push_back(vulkan);
    }
    VkDescriptorSetLayoutCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    create_info.flags = info.flags;
    create_info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    create_info.pBindings = bindings.data();
    auto handle = create_handle<CreateDescriptorSetLayoutError, VkDescriptorSetLayout>([&](VkDescriptorSetLayout* out) {
        return device->commands().vkCreateDescriptorSetLayout(device->vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    std::shared_ptr<DescriptorSetLayout> layout(new DescriptorSetLayout(*handle, std::move(device)));
    layout->immutable_samplers_ = std::move(kept);
    return layout;
}

std::expected<std::shared_ptr<DescriptorPool>, CreateDescriptorPoolError> DescriptorPool::create(
    std::shared_ptr<Device> device, const DescriptorPoolCreateInfo& info) {
    VkDescriptorPoolCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    create_info.flags = info.flags;
    create_info.maxSets = info.max_sets;
    create_info.poolSizeCount = static_cast<std::uint32_t>(info.pool_sizes.size());
    // Borrowed from `info`, which outlives the call, so no copy of the sizes is needed.
    create_info.pPoolSizes = info.pool_sizes.data();
    auto handle = create_handle<CreateDescriptorPoolError, VkDescriptorPool>([&](VkDescriptorPool* out) {
        return device->commands().vkCreateDescriptorPool(device->vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return std::shared_ptr<DescriptorPool>(new DescriptorPool(*handle, std::move(device)));
}

// Leaves the set wrappers untouched: they go on holding their old handles and resources until they
// are destroyed themselves.
std::expected<void, ResetDescriptorPoolError> DescriptorPool::reset(VkDescriptorPoolResetFlags flags) const {
    return check<ResetDescriptorPoolError>(
        device()->commands().vkResetDescriptorPool(device()->vulkan_device(), handle(), flags));
}

// ---------------------------------------------------------------------------
// DescriptorSet

std::string debug_string(const DescriptorResource& resource) {
    // The held type picks the label and the getter at compile time. The last branch takes whatever
    // is not named before it, which is Buffer now; a new case in the variant needs its own branch
    // ahead of it. The pointer is dereferenced, so a resource must not be null.
    return std::visit(
        [](const auto& held) -> std::string {
            using T = typename std::decay_t<decltype(held)>::element_type;
            if constexpr (std::is_same_v<T, Sampler>) {
                return "Sampler(" + debug_handle(held->vulkan_sampler()) + ")";
            } else if constexpr (std::is_same_v<T, ImageView>) {
                return "ImageView(" + debug_handle(held->vulkan_image_view()) + ")";
            } else if constexpr (std::is_same_v<T, BufferView>) {
                return "BufferView(" + debug_handle(held->vulkan_buffer_view()) + ")";
            } else {
                return "Buffer(" + debug_handle(held->vulkan_buffer()) + ")";
            }
        },
        resource.value());
}

std::expected<std::shared_ptr<DescriptorSet>, AllocateDescriptorSetError> DescriptorSet::create(
    const DescriptorSetAllocateInfo& info) {
    const Device& device = *info.descriptor_pool->device();
    // A named local, because pSetLayouts needs the address of a handle that lives until the
    // allocation returns.
    const VkDescriptorSetLayout layout = info.set_layout->vulkan_descriptor_set_layout();
    VkDescriptorSetAllocateInfo allocate_info{};
    allocate_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate_info.descriptorPool = info.descriptor_pool->vulkan_descriptor_pool();
    allocate_info.descriptorSetCount = 1;
    allocate_info.pSetLayouts = &layout;
    auto handle = create_handle<AllocateDescriptorSetError, VkDescriptorSet>([&](VkDescriptorSet* out) {
        return device.commands().vkAllocateDescriptorSets(device.vulkan_device(), &allocate_info, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // Sharing the pool keeps it from being destroyed, and the set with it, while this wrapper
    // exists. Sharing the layout also keeps its immutable samplers, which are not in the set's own
    // resource list.
    return std::shared_ptr<DescriptorSet>(new DescriptorSet(*handle, info.descriptor_pool, info.set_layout));
}

std::shared_ptr<DescriptorSet> DescriptorSet::from_raw_parts(VkDescriptorSet raw,
                                                             std::shared_ptr<DescriptorPool> descriptor_pool,
                                                             std::shared_ptr<DescriptorSetLayout> descriptor_set_layout) {
    return std::shared_ptr<DescriptorSet>(
        new DescriptorSet(raw, std::move(descriptor_pool), std::move(descriptor_set_layout)));
}

namespace {

// The arrays one Vulkan write points into. Made for all writes before the first
// pointer is taken, so none moves.
struct WriteArrays {
    // One write fills just one of these members, the one that matches its payload; the others stay
    // empty.
    std::vector<VkDescriptorImageInfo> images;
    std::vector<VkDescriptorBufferInfo> buffers;
    std::vector<VkBufferView> views;
    // The write's pNext points at this structure itself, not at heap storage, so the WriteArrays
    // holding it must stay in place until the update call.
    VkWriteDescriptorSetInlineUniformBlockEXT inline_block{};
};

// Translates one payload into the count and pointer fields of `write`, and appends the resources
// it refers to to `kept`. The branch is chosen at compile time from the payload's type or the
// member it has. `arrays` must be empty on entry, because the counts are taken from its sizes.
// Each pointer is read after its loop, when the array no longer grows.
template <class Payload>
void fill(const Payload& payload, VkWriteDescriptorSet& write, WriteArrays& arrays,
          std::vector<DescriptorResource>& kept) {
    if constexpr (std::is_same_v<Payload, WriteDescriptors::InlineUniformBlock>) {
        arrays.inline_block.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK_EXT;
        arrays.inline_block.dataSize = static_cast<std::uint32_t>(payload.data.size());
        // Points into the caller's payload, which must live until the update call. A payload of 64
        // bytes gives a dataSize and a descriptorCount of 64. Nothing is added to `kept`, since
        // Vulkan copies the bytes into the set.
        arrays.inline_block.pData = payload.data.data();
        write.pNext = &arrays.inline_block;
        // For an inline block the count is its size in bytes.
        write.descriptorCount = arrays.inline_block.dataSize;
    } else if constexpr (requires(const Payload& p) { p.views; }) {
        // Both texel buffer cases come here, as they are the ones with a `views` member. Each view
        // must be set, because it is dereferenced.
        for (const auto& view : payload.views) {
            arrays.views.push_back(view->vulkan_buffer_view());
            kept.emplace_back(view);
        }
        write.descriptorCount = static_cast<std::uint32_t>(arrays.views.size());
        write.pTexelBufferView = arrays.views.data();
    } else if constexpr (std::is_same_v<typename decltype(payload.infos)::value_type, DescriptorImageInfo>) {
        for (const DescriptorImageInfo& info : payload.infos) {
            // A type that does not use the sampler or the view may leave it out.
            arrays.images.push_back({info.sampler ? info.sampler->vulkan_sampler() : VK_NULL_HANDLE,
                                     info.image_view ? info.image_view->vulkan_image_view() : VK_NULL_HANDLE,
                                     info.image_layout});
            // Null pointers are left out of `kept` because debug_string dereferences what a set
            // holds.
            if (info.sampler) {
                kept.emplace_back(info.sampler);
            }
            if (info.image_view) {
                kept.emplace_back(info.image_view);
            }
        }
        // Counts the infos, not the resources kept. Three combined image samplers give a count of
        // 3 but add 6 resources, a sampler and a view for each.
        write.descriptorCount = static_cast<std::uint32_t>(arrays.images.size());
        write.pImageInfo = arrays.images.data();
    } else {
        // The four uniform and storage buffer cases, dynamic or not, end up here. Unlike the
        // sampler and view of an image info, the buffer is not optional.
        for (const DescriptorBufferInfo& info : payload.infos) {
            arrays.buffers.push_back({info.buffer->vulkan_buffer(), info.offset, info.range});
            kept.emplace_back(info.buffer);
        }
        write.descriptorCount = static_cast<std::uint32_t>(arrays.buffers.size());
        write.pBufferInfo = arrays.buffers.data();
    }
}

}  // namespace

void DescriptorSet::write(const std::vector<WriteDescriptorSet>& writes) {
    std::vector<WriteArrays> arrays(writes.size());
    // Value initialization zeroes the structures, so the pNext and array pointers that fill() does
    // not set for a payload remain null.
    std::vector<VkWriteDescriptorSet> vulkan(writes.size());
    std::vector<DescriptorResource> kept;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        VkWriteDescriptorSet& write = vulkan[i];
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = handle_;
        write.dstBinding = writes[i].dst_binding;
        write.dstArrayElement = writes[i].dst_array_element;
        // Type and payload both come from the same variant, so they cannot disagree with each
        // other. Whether the type matches the binding in the set's layout is not checked here.
        write.descriptorType = vulkan_descriptor_type(writes[i].descriptors);
        std::visit([&](const auto& payload) { fill(payload, write, arrays[i], kept); }, writes[i].descriptors.value());
    }
    const Device& device = *descriptor_pool_->device();
    // An empty `writes` still makes the call, with a count of zero, which changes nothing.
    device.commands().vkUpdateDescriptorSets(device.vulkan_device(), static_cast<std::uint32_t>(vulkan.size()),
                                             vulkan.data(), 0, nullptr);
    // Appends and never replaces. Writing the same buffer in two writes adds two entries.
    resources_.insert(resources_.end(), kept.begin(), kept.end());
}

void DescriptorSet::copy(const std::vector<CopyDescriptorSet>& copies) {
    // The device is taken from the first copy below, so an empty list has to return before that.
    if (copies.empty()) {
        return;
    }
    std::vector<VkCopyDescriptorSet> vulkan;
    vulkan.reserve(copies.size());
    for (const CopyDescriptorSet& copy : copies) {
        VkCopyDescriptorSet one{};
        one.sType = VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET;
        one.srcSet = copy.src_set->vulkan_descriptor_set();
        one.srcBinding = copy.src_binding;
        one.srcArrayElement = copy.src_array_element;
        one.dstSet = copy.dst_set->vulkan_descriptor_set();
        one.dstBinding = copy.dst_binding;
        one.dstArrayElement = copy.dst_array_element;
        one.descriptorCount = copy.descriptor_count;
        vulkan.push_back(one);
    }
    // One call serves a single device, so the sets of all copies must belong to the same one as
    // the first destination.
    const Device& device = *copies.front().dst_set->descriptor_pool_->device();
    device.commands().vkUpdateDescriptorSets(device.vulkan_device(), 0, nullptr,
                                             static_cast<std::uint32_t>(vulkan.size()), vulkan.data());
    // Runs in the order of the copies, as Vulkan does. With A to B followed by B to C, B already
    // has A's resources when C takes over B's list, so C keeps those of A too.
    for (const CopyDescriptorSet& copy : copies) {
        // A set copied onto itself already holds its resources. Skipping it also avoids inserting
        // a vector's own range into itself, which std::vector does not allow.
        if (copy.src_set != copy.dst_set) {
            const auto& source = copy.src_set->resources_;
            // The whole list is taken, whatever the descriptor count. Copying one descriptor from
            // a set with 3 resources to a set with 2 leaves the destination with 5, and repeating
            // the copy makes it 8.
            copy.dst_set->resources_.insert(copy.dst_set->resources_.end(), source.begin(), source.end());
        }
    }
}

std::string debug_string(const DescriptorSet& set) {
    // Built separately because each resource prints with its case, as in "[Sampler(0x1),
    // Buffer(0x2)]", while the pool and the layout below appear as bare handles. A set that was
    // never written shows "[]".
    std::string resources = "[";
    for (std::size_t i = 0; i < set.resources().size(); ++i) {
        resources += (i == 0 ? "" : ", ") + debug_string(set.resources()[i]);
    }
    return "DescriptorSet { vulkan_descriptor_set: " + debug_handle(set.vulkan_descriptor_set()) +
           ", descriptor_pool: " + debug_handle(set.descriptor_pool()->vulkan_descriptor_pool()) +
           ", descriptor_set_layout: " + debug_handle(set.descriptor_set_layout()->vulkan_descriptor_set_layout()) +
           ", resources: " + resources + "] }";
}

}  // namespace lla
