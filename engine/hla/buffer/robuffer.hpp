#pragma once

// Read-only buffers: filled once per build from content the application supplies,
// in memory of the kind the type asks for. Host-visible memory is written
// directly; any other is filled through a staging buffer and a one-time copy.
//
//     auto mesh = hla::ReadOnlyBuffer<TrackVertex, hla::V, hla::Dl>::create(cache, allocator, vertices);
//     std::size_t n_vertices = mesh.len(cache);   // after a build
//
// The content source is asked again at every build (a rebuilt GPU needs a new
// upload); content it once gave is kept, so a source that later yields nothing
// still rebuilds with the last content.

#include "artifact/cache.hpp"
#include "engine/hla/buffer/buffer.hpp"
#include "engine/hla/buffer/content.hpp"
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/buffer/usage.hpp"
#include "engine/hla/dyn_state.hpp"
#include "engine/hla/memory.hpp"

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hla {

// A promise whose builder knows how many items its last build held.
template <class P>
concept BufferLen = requires(const P& promise, artifact::ArtifactCache& cache) {
    { promise.len(cache) } -> std::same_as<std::size_t>;
};

template <class Item>
struct ReadOnlyBufferState {
    // The content of the last build that had one.
    std::optional<std::vector<Item>> content;
    // Its number of items; 0 before any content.
    std::size_t len = 0;
};

template <class Item, BufferUsage U, MemoryAccess M>
struct ReadOnlyBuffer;

template <class Item, BufferUsage U, MemoryAccess M>
struct ReadOnlyBufferActions : artifact::PromiseActions<ReadOnlyBuffer<Item, U, M>> {
    // The number of items of the last build's content: 0 before the first build,
    // and after builds without content. A missing state stops the program.
    std::size_t len(artifact::ArtifactCache& cache) const;
};

namespace detail {
// The non-generic part of a read-only buffer's build, after the content is known.
std::expected<std::shared_ptr<BufferArtifact>, CreateBufferError> build_read_only(
    const std::expected<ResolvedAllocator, CreateAllocatorError>& allocator, std::span<const std::byte> bytes,
    std::size_t len, std::size_t item_size, VkBufferUsageFlags usage, VkMemoryPropertyFlags memory_flags,
    bool host_visible, bool flush);
}  // namespace detail

template <class Item, BufferUsage U, MemoryAccess M>
struct ReadOnlyBuffer {
    static_assert(std::is_trivially_copyable_v<Item>, "A buffer's items are copied byte by byte");

    using Artifact = std::expected<std::shared_ptr<BufferArtifact>, CreateBufferError>;
    using DynState = ReadOnlyBufferState<Item>;
    using Actions = ReadOnlyBufferActions<Item, U, M>;
    // Returns the content for a build, or none to keep the last content.
    using ContentFn = std::function<std::optional<std::vector<Item>>()>;

    artifact::ArtifactPromise<Allocator> allocator;
    ContentFn content_fn;

    // A buffer of `content`, copied afresh for every build.
    static artifact::ArtifactPromise<ReadOnlyBuffer> create(artifact::ArtifactCache& cache,
                                                            artifact::ArtifactPromise<Allocator> allocator,
                                                            std::vector<Item> content) {
        return create(cache, std::move(allocator),
                      ContentFn([content = std::move(content)]() -> std::optional<std::vector<Item>> {
                          return content;
                      }));
    }
    // A buffer of what `content_fn` returns, called at every build.
    static artifact::ArtifactPromise<ReadOnlyBuffer> create(artifact::ArtifactCache& cache,
                                                            artifact::ArtifactPromise<Allocator> allocator,
                                                            ContentFn content_fn) {
        auto promise = artifact::ArtifactPromise<ReadOnlyBuffer>::create(
            ReadOnlyBuffer{std::move(allocator), std::move(content_fn)});
        cache.set_dyn_state(promise, DynState{});
        return promise;
    }

    // Without content, fails with `NoInitialBufferContent` and resolves nothing.
    // Nothing of a failed build survives.
    Artifact build(artifact::ArtifactResolver<ReadOnlyBuffer>& resolver) const {
        DynState& state = resolver.my_state();
        if (auto fresh = content_fn()) {
            state.content = std::move(*fresh);
        }
        if (!state.content) {
            return std::unexpected(CreateBufferError(NoInitialBufferContent{}));
        }
        state.len = state.content->size();
        const std::size_t len = state.len;
        const std::span<const std::byte> bytes = std::as_bytes(std::span(*state.content));
        constexpr bool flush = M::is_host_visible() && (M::flags() & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0;
        return detail::build_read_only(resolve_allocator(resolver, allocator), bytes, len, sizeof(Item),
                                       U::usage_flags(), M::flags(), M::is_host_visible(), flush);
    }
};

template <class Item, BufferUsage U, MemoryAccess M>
std::size_t ReadOnlyBufferActions<Item, U, M>::len(artifact::ArtifactCache& cache) const {
    return dyn_state_or_stop(cache, this->promise(), "A buffer builder has no dynamic state").len;
}

// "ReadOnlyBuffer<V, Dl> { allocator: 0x.. }".
template <class Item, BufferUsage U, MemoryAccess M>
std::string debug_string(const ReadOnlyBuffer<Item, U, M>& buffer) {
    return std::string("ReadOnlyBuffer<") + U::name + ", " + M::name + "> { allocator: " +
           artifact::pointer_string(buffer.allocator.id()) + " }";
}

}  // namespace hla
