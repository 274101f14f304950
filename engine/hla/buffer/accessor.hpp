#pragma once

// Mapped buffers: the memory of every buffer of a read-write buffer kept mapped
// into host memory, so that the buffer updater can write into it directly.
//
//     auto mapped = hla::MappedBuffer<Ubo, hla::U, hla::HvHc>::create(cache, camera);
//     cache.get_ref(mapped);
//     auto& mappings = cache.get_dyn_state(mapped)->mapped_memory();
//
// Each mapping covers the whole allocation, not only the valid items: the updater
// writes up to the capacity into the same mappings, an empty mapping is invalid,
// and memory that is not coherent can only be flushed in whole.

#include "artifact/cache.hpp"
#include "engine/hla/buffer/buffer.hpp"
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/buffer/rwbuffer.hpp"
#include "engine/hla/buffer/usage.hpp"
#include "engine/hla/change_checker.hpp"
#include "engine/hla/memory.hpp"
#include "engine/lla/memory.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {

// One buffer of a mapped buffer's list.
struct MappedBufferEntry {
    std::shared_ptr<BufferArtifact> buffer;
};

using MappedBufferList = std::vector<std::shared_ptr<const MappedBufferEntry>>;

// The buffer of an entry, for shader bindings.
inline const std::shared_ptr<lla::Buffer>& lla_buffer_of(const std::shared_ptr<const MappedBufferEntry>& entry) {
    return entry->buffer->buffer;
}

class MappedBufferState {
public:
    using Mappings = std::vector<lla::MappedDeviceMemory<std::byte>>;

    MappedBufferState() = default;
    static MappedBufferState create() { return MappedBufferState(); }

    // One mapping of the whole memory per buffer, in the buffers' order. Set by
    // every successful build; before the first, stops the program.
    Mappings& mapped_memory();
    const Mappings& mapped_memory() const;

    // Fields in this order, so that the mappings go (unmapping) before the list that
    // holds their buffers.
    RcChangeChecker<const GpuArtifact> gpu_checker;
    std::optional<MappedBufferList> buffers;
    std::optional<Mappings> mappings;
};

namespace detail {
// The non-generic part of a mapped buffer's build, given the read-write buffer's
// artifact: the stored entries while its buffers stay the same, otherwise new
// mappings of each buffer's whole memory.
std::expected<MappedBufferList, CreateMappedBufferError> build_mapped(MappedBufferState& state,
                                                                      const std::expected<BufferList, CreateBufferError>& built);
}  // namespace detail

template <class Item, BufferUsage U, MemoryAccess M>
    requires(M::is_host_visible())
struct MappedBuffer {
    using Artifact = std::expected<MappedBufferList, CreateMappedBufferError>;
    using DynState = MappedBufferState;

    artifact::ArtifactPromise<ReadWriteBuffer<Item, U, M>> buffer;

    static artifact::ArtifactPromise<MappedBuffer> create(artifact::ArtifactCache& cache,
                                                          artifact::ArtifactPromise<ReadWriteBuffer<Item, U, M>> buffer) {
        auto promise = artifact::ArtifactPromise<MappedBuffer>::create(MappedBuffer{std::move(buffer)});
        cache.set_dyn_state(promise, MappedBufferState::create());
        return promise;
    }

    // On a failure the mappings made by this build go; the earlier ones stay.
    Artifact build(artifact::ArtifactResolver<MappedBuffer>& resolver) const {
        const auto& built = resolver.resolve_ref(buffer);
        return detail::build_mapped(resolver.my_state(), built);
    }
};

// "MappedBuffer<U, HvHc> { buffer: 0x.. }".
template <class Item, BufferUsage U, MemoryAccess M>
std::string debug_string(const MappedBuffer<Item, U, M>& mapped) {
    return std::string("MappedBuffer<") + U::name + ", " + M::name +
           "> { buffer: " + artifact::pointer_string(mapped.buffer.id()) + " }";
}

}  // namespace hla
