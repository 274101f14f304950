#pragma once

// A mirror updater keeps the authoritative copy of per-frame data on the host and
// copies it into the mapped buffer that a frame's image reads, only when that
// buffer is stale. A change of length grows the read-write buffer lazily, in the
// first frame after it, and discards everything built from the old buffers so
// that descriptor sets and command buffers pick up the new ones.

#include "artifact/cache.hpp"
#include "engine/hla/buffer/accessor.hpp"
#include "engine/hla/buffer/content.hpp"
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/buffer/rwbuffer.hpp"
#include "engine/hla/buffer/update/updater.hpp"
#include "engine/hla/buffer/usage.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/rw.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hla {

struct MirrorUpdaterArtifact {};

inline std::string debug_string(const MirrorUpdaterArtifact&) { return "MirrorUpdaterArtifact"; }

// The buffers, by index in the per-image list, that hold the current content; room
// for three, the usual number of swapchain images, so that applies do not allocate.
class UpToDateImages {
public:
    static UpToDateImages create() { return UpToDateImages(); }

    bool contains(std::uint32_t index) const { return std::ranges::find(images_, index) != images_.end(); }
    void insert(std::uint32_t index) {
        if (!contains(index)) {
            images_.push_back(index);
        }
    }
    void clear() { images_.clear(); }
    std::size_t size() const { return images_.size(); }

private:
    UpToDateImages() { images_.reserve(3); }
    std::vector<std::uint32_t> images_;
};

namespace detail {
// Makes the read-write buffer fit `len` items; true when its length changed, and
// with it everything built from it must go. A capacity too small for `len` is
// scaled, and the buffers released so that the next build makes larger ones.
bool fit_read_write_length(ReadWriteBufferState& state, std::size_t len);

// Copies `bytes` to the start of each of `mappings` (only the one of `index` mod
// their number when given) and flushes them unless `coherent`. There must be at
// least one mapping.
std::expected<void, CreateUpdaterError> write_mirror(MappedBufferState::Mappings& mappings,
                                                     std::span<const std::byte> bytes,
                                                     std::optional<std::size_t> index, bool coherent);

[[noreturn]] void stop_length_changed_in_frame();
}  // namespace detail

template <BufferContent C, BufferUsage U, MemoryAccess M>
    requires(M::is_host_visible())
class MirrorUpdaterHandle;

template <BufferContent C, BufferUsage U, MemoryAccess M>
    requires(M::is_host_visible())
struct MirrorUpdater {
    using Item = typename BufferContentOf<C>::ItemType;
    using Buffer = ReadWriteBuffer<Item, U, M>;
    using Mapped = MappedBuffer<Item, U, M>;
    using Handle = MirrorUpdaterHandle<C, U, M>;

    struct State {
        artifact::ArtifactPromise<Buffer> buffer;
        artifact::ArtifactPromise<Mapped> mapped;
        C content;
        UpToDateImages up_to_date;
    };

    using Artifact = std::expected<std::shared_ptr<const MirrorUpdaterArtifact>, CreateUpdaterError>;
    using DynState = State;

    artifact::ArtifactPromise<Buffer> buffer;
    artifact::ArtifactPromise<Mapped> mapped;

    static constexpr bool coherent = (M::flags() & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;

    // Adds an updater of `content` to `manager`; gives its id there and the
    // read-write buffer to bind to shaders. Every buffer starts stale.
    static std::pair<std::uint64_t, artifact::ArtifactPromise<Buffer>> create(artifact::ArtifactCache& cache,
                                                                             BufferManager& manager, C content) {
        auto rw = Buffer::new_uninit(cache, manager.allocator(), manager.presenter(), BufferContentOf<C>::len(content));
        auto mapped = Mapped::create(cache, rw);
        auto promise = artifact::ArtifactPromise<MirrorUpdater>::create(MirrorUpdater{rw, mapped});
        cache.set_dyn_state(promise, State{rw, mapped, std::move(content), UpToDateImages::create()});
        const std::uint64_t id = manager.add(std::make_unique<Handle>(promise));
        return {id, std::move(rw)};
    }

    // Writes the content into every buffer, once no frame in flight reads any of
    // them. Content that outgrew the buffers is not written: it came through an
    // access, which made every buffer stale, and each frame writes its own after
    // the buffers grew.
    Artifact build(artifact::ArtifactResolver<MirrorUpdater>& resolver) const {
        const auto built = resolver.resolve_cloned(mapped);
        if (!built) {
            return std::unexpected(CreateUpdaterError(built.error()));
        }
        const State& state = resolver.my_state();
        const ReadWriteBufferState* rw = resolver.get_dyn_state(buffer);
        if (rw != nullptr && BufferContentOf<C>::len(state.content) <= rw->capacity) {
            // Rare (the first frame, a change of length, a new GPU), and mostly
            // after a wait for the device anyway.
            if (const PresentState* frames = resolver.get_dyn_state(buffer.builder().presenter)) {
                if (auto waited = detail::wait_for_all_frames(*frames); !waited) {
                    return std::unexpected(CreateUpdaterError(waited.error()));
                }
            }
            auto written = detail::write_mirror(resolver.get_dyn_state(mapped)->mapped_memory(),
                                                content_bytes(state.content), std::nullopt, coherent);
            if (!written) {
                return std::unexpected(written.error());
            }
        }
        return std::make_shared<const MirrorUpdaterArtifact>();
    }
};

// What the manager holds of a mirror updater: its promise, behind the updater
// interfaces.
template <BufferContent C, BufferUsage U, MemoryAccess M>
    requires(M::is_host_visible())
class MirrorUpdaterHandle final : public BufferUpdater, public BufferUpdaterAccess<C> {
public:
    using Builder = MirrorUpdater<C, U, M>;

    explicit MirrorUpdaterHandle(artifact::ArtifactPromise<Builder> promise) : promise_(std::move(promise)) {}

    // Builds the buffers (a first build writes the content into all of them), and
    // grows them when the content's length changed: the read-write buffer, the
    // mapped buffer, this updater and whatever was built from them go and are
    // built again.
    std::expected<void, CreateUpdaterError> prepare(artifact::ArtifactCache& cache) override {
        if (const auto& artifact = cache.get_ref(promise_); !artifact) {
            return std::unexpected(artifact.error());
        }
        const auto& state = *cache.get_dyn_state(promise_);
        if (detail::fit_read_write_length(*cache.get_dyn_state_mut(state.buffer),
                                          BufferContentOf<C>::len(state.content))) {
            cache.invalidate(state.buffer);
            if (const auto& rebuilt = cache.get_ref(promise_); !rebuilt) {
                return std::unexpected(rebuilt.error());
            }
        }
        return {};
    }

    // Writes the content into the buffer that image `image` reads, (image + n - 1)
    // mod n of n buffers, when it is stale, after every submission that may read it
    // is done. A length that changed since `prepare` stops the program: the buffers
    // were not made to fit it.
    std::expected<void, CreateUpdaterError> apply(artifact::ArtifactCache& cache, std::uint32_t image) override {
        auto& state = *cache.get_dyn_state_mut(promise_);
        // Cached since `prepare`, unless the presenter's rebuild discarded it: then
        // made again over the same buffers, without mapping anything.
        if (const auto& mapped = cache.get_ref(state.mapped); !mapped) {
            return std::unexpected(CreateUpdaterError(mapped.error()));
        }
        auto& mappings = cache.get_dyn_state_mut(state.mapped)->mapped_memory();
        const std::size_t index = read_slot(image, mappings.size());
        const auto index32 = static_cast<std::uint32_t>(index);
        if (state.up_to_date.contains(index32)) {
            return {};
        }
        if (BufferContentOf<C>::len(state.content) != cache.get_dyn_state(state.buffer)->len) {
            detail::stop_length_changed_in_frame();
        }
        if (const PresentState* frames = cache.get_dyn_state(state.buffer.builder().presenter)) {
            if (auto waited = detail::wait_for_readers(*frames, index, mappings.size()); !waited) {
                return std::unexpected(CreateUpdaterError(waited.error()));
            }
        }
        auto written = detail::write_mirror(mappings, content_bytes(state.content), index, Builder::coherent);
        if (!written) {
            return written;
        }
        state.up_to_date.insert(index32);
        return {};
    }

    // Every buffer becomes stale now, whether or not the caller changes anything.
    C& access(artifact::ArtifactCache& cache) override {
        auto& state = *cache.get_dyn_state_mut(promise_);
        state.up_to_date.clear();
        return state.content;
    }

    const artifact::ArtifactPromise<Builder>& promise() const { return promise_; }

private:
    artifact::ArtifactPromise<Builder> promise_;
};

// "MirrorUpdater<U, HvHc> { buffer: 0x.., mapped: 0x.. }".
template <BufferContent C, BufferUsage U, MemoryAccess M>
std::string debug_string(const MirrorUpdater<C, U, M>& updater) {
    return std::string("MirrorUpdater<") + U::name + ", " + M::name +
           "> { buffer: " + artifact::pointer_string(updater.buffer.id()) +
           ", mapped: " + artifact::pointer_string(updater.mapped.id()) + " }";
}

}  // namespace hla
