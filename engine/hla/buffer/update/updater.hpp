#pragma once

// The updaters of per-frame buffers, behind one interface, and the manager that
// owns them all and applies them once per frame.
//
//     hla::BufferManager manager = hla::BufferManager::create(allocator, presenter);
//     auto [id, camera] = hla::MirrorUpdater<hla::SingleItem<Ubo>, hla::U, hla::HvHc>::create(cache, manager, ubo);
//     // every frame:
//     manager.access<hla::MirrorUpdaterHandle<hla::SingleItem<Ubo>, hla::U, hla::HvHc>>(cache, id).value() = next;
//     kartovo::unwrap(manager.apply(cache));
//     presenter.present(cache, sources);

#include "artifact/cache.hpp"
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>

namespace hla {

// Something that brings the buffers of one swapchain image up to date.
class BufferUpdater {
public:
    virtual ~BufferUpdater() = default;

    // Writes what image `image`'s buffer misses.
    virtual std::expected<void, CreateUpdaterError> apply(artifact::ArtifactCache& cache, std::size_t image) = 0;
};

// Mutable access to what an updater keeps on the host; the buffers it feeds
// become stale by the call.
template <class Content>
class BufferUpdaterAccess {
public:
    virtual ~BufferUpdaterAccess() = default;
    virtual Content& access(artifact::ArtifactCache& cache) = 0;
};

// An updater as its concrete type, or null when it is of another.
template <class T>
T* updater_cast(BufferUpdater& updater) {
    return dynamic_cast<T*>(&updater);
}
template <class T>
const T* updater_cast(const BufferUpdater& updater) {
    return dynamic_cast<const T*>(&updater);
}
// Takes the box only when it holds a `T`; otherwise leaves it as it was.
template <class T>
std::unique_ptr<T> updater_cast(std::unique_ptr<BufferUpdater>& updater) {
    if (auto* typed = dynamic_cast<T*>(updater.get())) {
        updater.release();
        return std::unique_ptr<T>(typed);
    }
    return nullptr;
}
template <class T>
std::shared_ptr<T> updater_cast(const std::shared_ptr<BufferUpdater>& updater) {
    return std::dynamic_pointer_cast<T>(updater);
}

using UpdaterMap = std::map<std::uint64_t, std::unique_ptr<BufferUpdater>>;

namespace detail {
// Applies every updater in id order for `image`; the first failure ends the loop,
// so that no later updater writes a frame that will not be drawn anyway.
std::expected<void, ApplyBufferUpdatesError> apply_updaters(UpdaterMap& updaters, artifact::ArtifactCache& cache,
                                                            std::size_t image);
// The updater under `id`; a missing one stops the program.
BufferUpdater& updater_at(UpdaterMap& updaters, std::uint64_t id);
[[noreturn]] void stop_wrong_updater_type();

// Waits until no submission that may read the buffers of frame slot `slot` is
// pending. The command buffer of image k reads buffer k, or buffer k - 1 through a
// binding that reads the previous frame's data, so buffer `slot` is read by images
// `slot` and `slot` + 1; with MAILBOX those may last have been submitted under any
// slot's fence, not only under `slot`'s own, which `present` waits for only after
// the updates have written. Nothing to wait for before the slots exist.
std::expected<void, lla::WaitForFenceError> wait_for_readers(const PresentState& state, std::size_t slot);
}  // namespace detail

// Owns the updaters of an application and the allocator and presenter their
// buffers are made with.
class BufferManager {
public:
    static BufferManager create(artifact::ArtifactPromise<Allocator> allocator,
                                artifact::ArtifactPromise<Presenter> presenter) {
        return BufferManager(std::move(allocator), std::move(presenter));
    }

    // The new id; ids are never reused.
    std::uint64_t add(std::unique_ptr<BufferUpdater> updater);

    // The content of the updater under `id`, which must be a `T`: another type or
    // an unknown id stops the program. Every image's buffer becomes stale.
    template <class T>
    auto& access(artifact::ArtifactCache& cache, std::uint64_t id) {
        T* typed = updater_cast<T>(updater(id));
        if (typed == nullptr) {
            detail::stop_wrong_updater_type();
        }
        return typed->access(cache);
    }

    // The updater under `id`; an unknown id stops the program.
    BufferUpdater& updater(std::uint64_t id) { return detail::updater_at(updaters_, id); }

    // Brings every updater's buffer of the presenter's current frame slot up to
    // date, after the GPU is done reading it; call it before presenting that frame.
    std::expected<void, ApplyBufferUpdatesError> apply(artifact::ArtifactCache& cache);

    const artifact::ArtifactPromise<Allocator>& allocator() const { return allocator_; }
    const artifact::ArtifactPromise<Presenter>& presenter() const { return presenter_; }
    std::size_t size() const { return updaters_.size(); }

private:
    BufferManager(artifact::ArtifactPromise<Allocator> allocator, artifact::ArtifactPromise<Presenter> presenter)
        : allocator_(std::move(allocator)), presenter_(std::move(presenter)) {}

    std::uint64_t next_id_ = 0;
    UpdaterMap updaters_;
    artifact::ArtifactPromise<Allocator> allocator_;
    artifact::ArtifactPromise<Presenter> presenter_;
};

}  // namespace hla
