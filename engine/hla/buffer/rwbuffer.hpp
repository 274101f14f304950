#pragma once

// Read-write buffers: one buffer per swapchain image, created uninitialised with
// room for a capacity of items, and kept, contents and all, across rebuilds.
//
//     auto camera = hla::ReadWriteBuffer<Ubo, hla::U, hla::HvHc>::new_uninit(cache, allocator, presenter, 1);
//     auto binding = hla::UniformBufferBinding<...>::create(camera);
//
// New buffers are made only when the GPU changed or `buffers` was released (the
// updater does that when the capacity grows). A build that reuses the buffers does
// not resolve the presenter: their number is the presenter's image count at the
// time they were made.

#include "artifact/cache.hpp"
#include "engine/hla/buffer/buffer.hpp"
#include "engine/hla/buffer/capacity.hpp"
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/buffer/usage.hpp"
#include "engine/hla/change_checker.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hla {

// The buffers of a read-write buffer, one per swapchain image in image order.
using BufferList = std::vector<std::shared_ptr<BufferArtifact>>;

struct ReadWriteBufferState {
    // The GPU the buffers were made on.
    RcChangeChecker<const GpuArtifact> gpu_checker;
    // Number of valid items.
    std::size_t len = 0;
    // Number of items each buffer has room for.
    std::size_t capacity = 0;
    // Kept across builds; none makes the next build create new ones.
    std::optional<BufferList> buffers;
    CapacityScaling capacity_scaling;
};

namespace detail {
using ResolvePresenter = std::function<Presenter::Artifact()>;

// The non-generic part of a read-write buffer's build: reuses `state.buffers`
// unless the GPU changed, else makes one buffer of `state.capacity` items per
// image of the presenter that `resolve_presenter` gives.
std::expected<BufferList, CreateBufferError> build_read_write(
    ReadWriteBufferState& state, const std::expected<ResolvedAllocator, CreateAllocatorError>& allocator,
    const ResolvePresenter& resolve_presenter, std::size_t item_size, VkBufferUsageFlags usage,
    VkMemoryPropertyFlags memory_flags);
}  // namespace detail

template <class Item, BufferUsage U, MemoryAccess M>
struct ReadWriteBuffer {
    static_assert(std::is_trivially_copyable_v<Item>, "A buffer's items are copied byte by byte");

    using Artifact = std::expected<BufferList, CreateBufferError>;
    using DynState = ReadWriteBufferState;
    using ItemType = Item;
    using Usage = U;
    using Access = M;

    artifact::ArtifactPromise<Allocator> allocator;
    artifact::ArtifactPromise<Presenter> presenter;

    // Buffers for `len` items, with the capacity `exp_capacity_scaling` gives for
    // it and that scaling for later growth; nothing is made until the first build.
    static artifact::ArtifactPromise<ReadWriteBuffer> new_uninit(artifact::ArtifactCache& cache,
                                                                 artifact::ArtifactPromise<Allocator> allocator,
                                                                 artifact::ArtifactPromise<Presenter> presenter,
                                                                 std::size_t len) {
        auto promise = artifact::ArtifactPromise<ReadWriteBuffer>::create(
            ReadWriteBuffer{std::move(allocator), std::move(presenter)});
        cache.set_dyn_state(promise, ReadWriteBufferState{RcChangeChecker<const GpuArtifact>::create(), len,
                                                          exp_capacity_scaling(0, len), std::nullopt,
                                                          exp_capacity_scaling});
        return promise;
    }

    // On a failure the buffers made so far go, and `buffers` stays empty.
    Artifact build(artifact::ArtifactResolver<ReadWriteBuffer>& resolver) const {
        auto resolved = resolve_allocator(resolver, allocator);
        return detail::build_read_write(
            resolver.my_state(), resolved, [&] { return resolver.resolve_cloned(presenter); }, sizeof(Item),
            U::usage_flags(), M::flags());
    }
};

// "ReadWriteBuffer<U, HvHc> { allocator: 0x.., presenter: 0x.. }".
template <class Item, BufferUsage U, MemoryAccess M>
std::string debug_string(const ReadWriteBuffer<Item, U, M>& buffer) {
    return std::string("ReadWriteBuffer<") + U::name + ", " + M::name +
           "> { allocator: " + artifact::pointer_string(buffer.allocator.id()) +
           ", presenter: " + artifact::pointer_string(buffer.presenter.id()) + " }";
}

}  // namespace hla
