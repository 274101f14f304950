/*
 * Chooses a memory type for each buffer or image, allocates a block for it and binds the two.
 * `Allocator::create` stores the state in the cache, and `Allocator::build` points that state at
 * the resolved GPU; this has to happen before the first allocation. From then on a resource's
 * requirements pass through `choose_memory_type` and the device allocation to a bind callback.
 * Vulkan failures come back as errors, whereas misuse, such as a resource of another device, stops
 * the program.
 */
#include "engine/hla/memory.hpp"

#include "base/stop.hpp"
#include "engine/lla/types.hpp"

#include <cstdio>
#include <utility>

namespace hla {

// With `memory_type_bits` 0b110, `requested` 0x6 and types whose flags are 0x7, 0x1 and 0x6, type
// 0 is not accepted, type 1 lacks the flags and 2 is returned.
std::expected<std::uint32_t, NoSuitableMemoryType> choose_memory_type(
    const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t memory_type_bits,
    VkMemoryPropertyFlags requested) {
    // The second bound keeps both the array index and the shift of `1u` in range.
    for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
        const bool accepted = (memory_type_bits & (1u << i)) != 0;
        // Extra properties do not disqualify a type, and a `requested` of 0 matches the first
        // accepted one.
        if (accepted && (properties.memoryTypes[i].propertyFlags & requested) == requested) {
            return i;
        }
    }
    return std::unexpected(NoSuitableMemoryType{});
}

namespace {

std::string hex(std::uint32_t value) {
    // The longest text, "0xffffffff" with its terminator, takes 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string debug_memory_properties(const VkPhysicalDeviceMemoryProperties& properties) {
    std::string types;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
        const VkMemoryType& type = properties.memoryTypes[i];
        types += std::string(i == 0 ? "" : ", ") + "{ property_flags: " + hex(type.propertyFlags) +
                 ", heap_index: " + std::to_string(type.heapIndex) + " }";
    }
    std::string heaps;
    for (std::uint32_t i = 0; i < properties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        const VkMemoryHeap& heap = properties.memoryHeaps[i];
        heaps += std::string(i == 0 ? "" : ", ") + "{ size: " + std::to_string(heap.size) +
                 ", flags: " + hex(heap.flags) + " }";
    }
    return "VkPhysicalDeviceMemoryProperties { memory_types: [" + types + "], memory_heaps: [" + heaps + "] }";
}

}  // namespace

std::string debug_string(const GpuState& state) {
    return "GpuState { device: " + lla::debug_handle(state.device->vulkan_device()) +
           ", available_mem_props: " + debug_memory_properties(state.available_mem_props) + " }";
}

// ---------------------------------------------------------------------------

void DefaultAllocatorState::set_gpu(const GpuArtifact& gpu) {
    // Device and memory properties are replaced together, because a memory type index only has
    // meaning on the device whose properties it was chosen from.
    gpu_state_ = GpuState{gpu.device, gpu.device->physical_device().get_memory_properties()};
}

const GpuState& DefaultAllocatorState::built_gpu_state() const {
    if (!gpu_state_) {
        kartovo::stop("Tried to use an allocator that has never been built!");
    }
    return *gpu_state_;
}

std::expected<Allocation, AllocateMemoryError> DefaultAllocatorState::allocate_memory(
    const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags) {
    const GpuState& gpu = built_gpu_state();
    const auto type = choose_memory_type(gpu.available_mem_props, requirements.memoryTypeBits, flags);
    if (!type) {
        // This return and the next come before the record is touched, so a failed allocation
        // neither uses a number nor prunes old entries.
        return std::unexpected(type.error());
    }
    auto memory = lla::DeviceMemory::create(
        gpu.device,
        lla::MemoryAllocateInfo::builder().allocation_size(requirements.size).memory_type_index(*type).build());
    if (!memory) {
        return std::unexpected(AllocateMemoryError(memory.error()));
    }
    // The walk is short: only blocks that were alive at the previous allocation
    // are left to look at.
    std::erase_if(allocations_, [](const auto& entry) { return entry.second.expired(); });
    // If blocks 0 and 1 were recorded and 1 has since been freed, the walk above drops 1, this
    // block becomes 2, and the record holds 0 and 2.
    const std::uint64_t id = next_id_++;
    // The weak pointer lets the block be freed while it is still listed. It has to be taken before
    // the next line moves the owning pointer away.
    allocations_.insert_or_assign(id, std::weak_ptr<lla::DeviceMemory>(*memory));
    return Allocation{id, std::move(*memory)};
}

std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> DefaultAllocatorState::allocate_and_bind(
    const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags, const BindMemory& bind) {
    auto allocation = allocate_memory(requirements, flags);
    if (!allocation) {
        return std::unexpected(allocation.error());
    }
    // `bind` receives its own copy of the pointer, so the block is still held here for the return
    // below.
    if (auto bound = bind(allocation->memory); !bound) {
        return std::unexpected(bound.error());
    }
    // The explicit move is needed because a member of a local is not moved implicitly on return.
    return std::move(allocation->memory);
}

namespace {

// Vulkan binds memory only to resources of the device it was allocated on.
void check_same_device(const GpuState& gpu, const std::shared_ptr<lla::Device>& resource_device) {
    // Compares the `lla::Device` objects by pointer, so a resource made on an earlier device
    // object is refused once `set_gpu` has installed a new one.
    if (resource_device != gpu.device) {
        kartovo::stop("Tried to allocate memory for a resource of another device than the allocator's");
    }
}

}  // namespace

std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> DefaultAllocatorState::allocate_memory_for_buffer(
    lla::Buffer& buffer, VkMemoryPropertyFlags flags) {
    // Checked before anything is allocated. A state without a GPU stops even earlier, inside
    // `built_gpu_state`.
    check_same_device(built_gpu_state(), buffer.device());
    return allocate_and_bind(buffer.get_memory_requirements(), flags,
                             [&buffer](std::shared_ptr<lla::DeviceMemory> memory)
                                 -> std::expected<void, AllocateMemoryError> {
                                 // Capturing `buffer` by reference works because
                                 // `allocate_and_bind` calls this before it returns and does not
                                 // store it. The offset is 0 since the block serves this buffer
                                 // alone.
                                 if (auto bound = buffer.bind_memory(std::move(memory), 0); !bound) {
                                     return std::unexpected(AllocateMemoryError(bound.error()));
                                 }
                                 return {};
                             });
}

std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> DefaultAllocatorState::allocate_memory_for_image(
    lla::Image& image, VkMemoryPropertyFlags flags) {
    check_same_device(built_gpu_state(), image.device());
    // Follows the buffer path with the image's own requirements; the caller receives the block
    // that was bound.
    return allocate_and_bind(image.get_memory_requirements(), flags,
                             [&image](std::shared_ptr<lla::DeviceMemory> memory)
                                 -> std::expected<void, AllocateMemoryError> {
                                 if (auto bound = image.bind_memory(std::move(memory), 0); !bound) {
                                     return std::unexpected(AllocateMemoryError(bound.error()));
                                 }
                                 return {};
                             });
}

std::string DefaultAllocatorState::debug_text() const {
    std::string allocations;
    for (const auto& [id, memory] : allocations_) {
        // Locking keeps the block alive while its handle is read. A block that is gone shows as
        // "freed" until the next successful allocation prunes its entry.
        const auto live = memory.lock();
        allocations += (allocations.empty() ? "" : ", ") + std::to_string(id) + ": " +
                       (live ? lla::debug_handle(live->vulkan_device_memory()) : std::string("freed"));
    }
    return "DefaultAllocatorState { gpu_state: " +
           (gpu_state_ ? "Some(" + debug_string(*gpu_state_) + ")" : std::string("None")) +
           ", next_id: " + std::to_string(next_id_) + ", allocations: {" + allocations + "} }";
}

// ---------------------------------------------------------------------------

std::string debug_string(const AllocatorArtifact& allocator) {
    return "AllocatorArtifact { gpu: GpuArtifact { device: " +
           lla::debug_handle(allocator.gpu->device->vulkan_device()) + " } }";
}

artifact::ArtifactPromise<Allocator> Allocator::create(artifact::ArtifactCache& cache,
                                                       artifact::ArtifactPromise<Gpu> gpu,
                                                       DefaultAllocatorState state) {
    // The builder itself holds only the GPU promise. The state goes to the heap as an
    // `AllocatorState`, the interface through which later builds reach it.
    auto promise = artifact::ArtifactPromise<Allocator>::create(Allocator{std::move(gpu)});
    // A new builder has no state to give back.
    cache.set_dyn_state(promise, std::make_unique<DefaultAllocatorState>(std::move(state)));
    return promise;
}

Allocator::Artifact Allocator::build(artifact::ArtifactResolver<Allocator>& resolver) const {
    const Gpu::Artifact built = resolver.resolve_cloned(gpu);
    if (!built) {
        // Leaves the state untouched, so after a failed GPU build it still holds whatever GPU it
        // had before.
        return std::unexpected(CreateAllocatorError(built.error()));
    }
    // Done before the artifact is returned, so a build that resolves the allocator successfully
    // finds its state already pointed at that GPU.
    allocator_state_in(&resolver.my_state()).set_gpu(**built);
    return std::make_shared<const AllocatorArtifact>(AllocatorArtifact{*built});
}

std::string debug_string(const Allocator& allocator) {
    return "Allocator { gpu: " + debug_string(allocator.gpu) + " }";
}

AllocatorState& allocator_state_in(std::unique_ptr<AllocatorState>* state) {
    // Covers both a missing entry (a null `state`) and an entry holding an empty pointer. The
    // reference returned stays owned by the `unique_ptr`, so it must not outlive that state.
    if (state == nullptr || *state == nullptr) {
        kartovo::stop("An allocator has no state: allocators are made only by Allocator::create");
    }
    return **state;
}

}  // namespace hla
