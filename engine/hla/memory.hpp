#pragma once

// Device memory: the markers that fix in a resource's type which memory it wants,
// the allocator that gives each buffer and image its memory, and its errors.
//
// Every buffer and image gets a dedicated block of the first memory type that
// accepts it and has all the requested properties, bound at offset 0; nothing
// else (heap size, extra properties) is weighed, nothing is pooled, and a block is
// freed when the last holder of it (the resource bound to it, as a rule) lets go.
//
// The allocator is a builder whose artifact says "ready for this GPU"; the work is
// done by its dynamic state, which a buffer or image build reaches after resolving
// the allocator (so that the build is discarded with the allocator):
//
//     auto allocator = hla::Allocator::create(cache, gpu, hla::DefaultAllocatorState::create());
//     // inside the build of an image builder:
//     auto resolved = hla::resolve_allocator(resolver, allocator);   // or CreateAllocatorError
//     auto image = lla::Image::create(resolved->artifact->gpu->device, ...);
//     auto memory = resolved->state->allocate_memory_for_image(**image, hla::Dl::flags());

#include "artifact/cache.hpp"
#include "engine/hla/error.hpp"
#include "engine/hla/gpu/error.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/memory.hpp"
#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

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

// Makes the host's writes through `mapped` visible to the device. Memory asked for
// as `Hv` may be of a type that is not host-coherent, where writes reach the device
// only when flushed, so it is flushed (harmless on a coherent type);
// `HvHc` memory needs nothing. Call it after writing and before the device reads.
// The mapping follows `lla::MappedDeviceMemory::flush`: map whole allocations.
template <MemoryAccess M, class T>
    requires(M::is_host_visible())
std::expected<void, lla::FlushMappedMemoryRangesError> flush_host_writes(const lla::MappedDeviceMemory<T>& mapped) {
    if constexpr ((M::flags() & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0) {
        return {};
    } else {
        return mapped.flush();
    }
}

// ---------------------------------------------------------------------------
// The allocator

// What the allocator is pointed at: the device it allocates on and that device's
// memory types and heaps.
struct GpuState {
    std::shared_ptr<lla::Device> device;
    VkPhysicalDeviceMemoryProperties available_mem_props{};
};

// "GpuState { device: 0x.., available_mem_props: VkPhysicalDeviceMemoryProperties {
// memory_types: [{ property_flags: 0xf, heap_index: 0 }], memory_heaps: [{ size: .., flags: 0x1 }] } }".
std::string debug_string(const GpuState& state);

// A block the allocator handed out, with the number it was entered under.
struct Allocation {
    std::uint64_t id = 0;
    std::shared_ptr<lla::DeviceMemory> memory;
};

// The allocator's dynamic state: it allocates and binds the memory of buffers and
// images. Single-threaded; reached only through the artifact cache.
class AllocatorState {
public:
    virtual ~AllocatorState() = default;

    // Points the state at `gpu`, which every later allocation uses. Called by every
    // build of the allocator, so a rebuilt GPU is picked up.
    virtual void set_gpu(const GpuArtifact& gpu) = 0;

    // Allocates a block for `buffer` with every flag of `flags` and binds it at
    // offset 0; the buffer holds it. On failure the buffer stays without memory.
    virtual std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> allocate_memory_for_buffer(
        lla::Buffer& buffer, VkMemoryPropertyFlags flags) = 0;
    // The same for `image`.
    virtual std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> allocate_memory_for_image(
        lla::Image& image, VkMemoryPropertyFlags flags) = 0;

    virtual std::string debug_text() const = 0;
};

inline std::string debug_string(const AllocatorState& state) {
    return state.debug_text();
}

// The allocator state of the engine: one dedicated block per resource, numbered in
// the order they were allocated.
class DefaultAllocatorState final : public AllocatorState {
public:
    // Without a GPU until its allocator is first built; numbering starts at 0.
    static DefaultAllocatorState create() { return DefaultAllocatorState(); }

    // Keeps the numbering and the record of blocks: they carry over to the new GPU.
    void set_gpu(const GpuArtifact& gpu) override;

    // Allocates, without binding, a block of `requirements.size` bytes of the first
    // memory type that `requirements` accepts and that has every flag of `flags`.
    // A success takes the next number; a failure takes none. The allocator must
    // have been built: allocating through a state that never had a GPU stops the
    // program.
    std::expected<Allocation, AllocateMemoryError> allocate_memory(const VkMemoryRequirements& requirements,
                                                                   VkMemoryPropertyFlags flags);

    // Gives a newly allocated block to the resource; fails with why it could not.
    using BindMemory = std::function<std::expected<void, AllocateMemoryError>(std::shared_ptr<lla::DeviceMemory>)>;

    // The path both resource kinds take: `allocate_memory`, then `bind`. When the
    // bind fails the block is released, but its number stays used.
    std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> allocate_and_bind(
        const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags, const BindMemory& bind);

    std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> allocate_memory_for_buffer(
        lla::Buffer& buffer, VkMemoryPropertyFlags flags) override;
    std::expected<std::shared_ptr<lla::DeviceMemory>, AllocateMemoryError> allocate_memory_for_image(
        lla::Image& image, VkMemoryPropertyFlags flags) override;

    // "DefaultAllocatorState { gpu_state: Some(GpuState { .. }), next_id: 3,
    // allocations: {0: 0x.., 2: freed} }": live blocks by handle.
    std::string debug_text() const override;

    // None until the allocator is first built.
    const std::optional<GpuState>& gpu_state() const { return gpu_state_; }
    // The number the next allocation receives.
    std::uint64_t next_id() const { return next_id_; }
    // The blocks by number. Only blocks that were alive at the last allocation are
    // kept: the game allocates for the whole run (staging buffers, every rebuild),
    // so a record of every block ever made would grow without end.
    const std::map<std::uint64_t, std::weak_ptr<lla::DeviceMemory>>& allocations() const { return allocations_; }

private:
    DefaultAllocatorState() = default;

    // The state's device, stopping the program when the allocator was never built.
    const GpuState& built_gpu_state() const;

    std::optional<GpuState> gpu_state_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::weak_ptr<lla::DeviceMemory>> allocations_;
};

// An allocator that is ready for one GPU: the GPU it was built for.
struct AllocatorArtifact {
    std::shared_ptr<const GpuArtifact> gpu;
};

// "AllocatorArtifact { gpu: GpuArtifact { device: 0x.. } }".
std::string debug_string(const AllocatorArtifact& allocator);

// The allocator builder. Resolving it records the dependency, so that a buffer or
// image built with its memory is discarded (and rebuilt on the new device) when the
// GPU is.
struct Allocator {
    using Artifact = std::expected<std::shared_ptr<const AllocatorArtifact>, CreateAllocatorError>;
    // Never empty: only `create` sets it.
    using DynState = std::unique_ptr<AllocatorState>;

    artifact::ArtifactPromise<Gpu> gpu;

    // A new allocator for the GPU of `gpu`, with `state` as its dynamic state.
    static artifact::ArtifactPromise<Allocator> create(artifact::ArtifactCache& cache, artifact::ArtifactPromise<Gpu> gpu,
                                                       DefaultAllocatorState state);

    // Fails only when the GPU does, with the GPU's error; otherwise points the
    // state at the GPU.
    Artifact build(artifact::ArtifactResolver<Allocator>& resolver) const;
};

// "Allocator { gpu: ArtifactPromise {builder: Gpu { pd_selector: .. }, id: 0x..} }".
std::string debug_string(const Allocator& allocator);

// The state of an allocator, which a build has just resolved; a missing state
// stops the program.
AllocatorState& allocator_state_in(std::unique_ptr<AllocatorState>* state);

// An allocator as a build that resolved it sees it.
struct ResolvedAllocator {
    // The GPU to create the resource on is `artifact->gpu`.
    std::shared_ptr<const AllocatorArtifact> artifact;
    // The state to allocate through; never null.
    AllocatorState* state = nullptr;
};

// For the build of a buffer or image: resolves `allocator` (recording that the build
// used it, so the build is discarded with the allocator or its GPU) and gives its
// artifact and its state, or the allocator's error.
template <class B>
std::expected<ResolvedAllocator, CreateAllocatorError> resolve_allocator(
    artifact::ArtifactResolver<B>& resolver, const artifact::ArtifactPromise<Allocator>& allocator) {
    const Allocator::Artifact& built = resolver.resolve_ref(allocator);
    if (!built) {
        return std::unexpected(built.error());
    }
    return ResolvedAllocator{*built, &allocator_state_in(resolver.get_dyn_state(allocator))};
}

}  // namespace hla
