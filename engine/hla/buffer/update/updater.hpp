#pragma once

// The updaters of per-frame buffers, behind one interface, and the manager that
// owns them all and applies them once per frame, in two halves.
//
//     hla::BufferManager manager = hla::BufferManager::create(allocator, presenter);
//     auto [id, camera] = hla::MirrorUpdater<hla::SingleItem<Ubo>, hla::U, hla::HvHc>::create(cache, manager, ubo);
//     // every frame:
//     manager.access<hla::MirrorUpdaterHandle<hla::SingleItem<Ubo>, hla::U, hla::HvHc>>(cache, id).value() = next;
//     kartovo::unwrap(manager.apply(cache));
//     const std::array updates{manager.frame_update()};
//     presenter.present(cache, sources, updates);
//
// Which buffer a frame reads is known only once its image is acquired: image i's
// command buffers read buffer (i + n - 1) mod n. So `apply`, before `present`, does
// what may rebuild (growing the buffers, which discards what was built from the
// old ones, so that the command buffers are built from the new ones before the
// acquire), and the frame update writes the content into the buffer the acquired
// image reads, inside `present`, once the GPU is done with it. A frame thus draws
// the data written for it, whatever order the images come in and however often
// the swapchain is rebuilt.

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

// Something that keeps per-frame buffers up to date, in the two halves of a frame.
class BufferUpdater {
public:
    virtual ~BufferUpdater() = default;

    // Before the frame's command buffers are built: builds the buffers, and makes
    // them fit the content, discarding what was built from buffers that changed.
    virtual std::expected<void, CreateUpdaterError> prepare(artifact::ArtifactCache& cache) = 0;
    // For the image `image` a frame acquired, once the GPU is done with whatever
    // last drew into it: writes what the image's buffer misses. Rebuilds nothing
    // the command buffers use; `prepare` came first in the frame.
    virtual std::expected<void, CreateUpdaterError> apply(artifact::ArtifactCache& cache, std::uint32_t image) = 0;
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
// Prepares every updater in id order; the first failure ends the loop, so that no
// later updater builds for a frame that will not be drawn anyway.
std::expected<void, ApplyBufferUpdatesError> prepare_updaters(UpdaterMap& updaters, artifact::ArtifactCache& cache);
// Applies every updater in id order for `image`; the first failure ends the loop.
std::expected<void, ApplyBufferUpdatesError> apply_updaters(UpdaterMap& updaters, artifact::ArtifactCache& cache,
                                                            std::uint32_t image);
// The updater under `id`; a missing one stops the program.
BufferUpdater& updater_at(const UpdaterMap& updaters, std::uint64_t id);
[[noreturn]] void stop_wrong_updater_type();

// Calls `visit` with every swapchain image, of `n_images`, whose command buffers
// read buffer `buffer` of a per-image list of `n_buffers`: those with
// (image + n_buffers - 1) mod n_buffers == buffer. One image when there are as many
// buffers as images; a list made for another image count has buffers read by
// several images, or by none.
template <class Visit>
void for_each_image_reading(std::size_t buffer, std::size_t n_buffers, std::size_t n_images, Visit&& visit) {
    if (n_buffers == 0) {
        return;
    }
    for (std::size_t image = (buffer + 1) % n_buffers; image < n_images; image += n_buffers) {
        visit(static_cast<std::uint32_t>(image));
    }
}

// Waits until no submission that may read buffer `buffer` of a per-image list of
// `n_buffers` is pending: the one that last drew each image reading it, under
// whichever slot's fence (with MAILBOX, any). `present` has already waited for the
// acquired image's; this covers the rest. Nothing to wait for before the slots exist.
std::expected<void, lla::WaitForFenceError> wait_for_readers(const PresentState& state, std::size_t buffer,
                                                             std::size_t n_buffers);
// Waits until no submission of any frame slot is pending, for writes into every
// buffer at once.
std::expected<void, lla::WaitForFenceError> wait_for_all_frames(const PresentState& state);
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
    const BufferUpdater& updater(std::uint64_t id) const { return detail::updater_at(updaters_, id); }

    // The half of a frame's updates before `present`: builds every updater's
    // buffers and grows them to their content, discarding what was built from the
    // old ones (so that `present` builds the command buffers from the new ones).
    std::expected<void, ApplyBufferUpdatesError> apply(artifact::ArtifactCache& cache);

    // The half inside `present`, for the image it acquired: writes every stale
    // content into the buffer that image reads. `apply` must have come first in
    // the frame.
    std::expected<void, ApplyBufferUpdatesError> apply_for_image(artifact::ArtifactCache& cache, std::uint32_t image);

    // `apply_for_image` for `present`'s updates. The manager must outlive the call
    // of `present` it is given to.
    FrameUpdate frame_update();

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
