/*
 * Drives the registered updaters through the two halves of a frame: a prepare pass before the
 * command buffers are built, then an apply pass for the acquired image. Both walk the same map in
 * id order, and the manager's methods only forward to them, while the wait functions block on the
 * fences of the frame slots.
 */
#include "engine/hla/buffer/update/updater.hpp"

#include "base/stop.hpp"

#include <utility>

namespace hla {

namespace detail {

std::expected<void, ApplyBufferUpdatesError> prepare_updaters(UpdaterMap& updaters, artifact::ArtifactCache& cache) {
    for (auto& [id, updater] : updaters) {
        if (auto prepared = updater->prepare(cache); !prepared) {
            return std::unexpected(ApplyBufferUpdatesError(prepared.error()));
        }
    }
    return {};
}

std::expected<void, ApplyBufferUpdatesError> apply_updaters(UpdaterMap& updaters, artifact::ArtifactCache& cache,
                                                            std::uint32_t image) {
    for (auto& [id, updater] : updaters) {
        if (auto applied = updater->apply(cache, image); !applied) {
            return std::unexpected(ApplyBufferUpdatesError(applied.error()));
        }
    }
    return {};
}

BufferUpdater& updater_at(const UpdaterMap& updaters, std::uint64_t id) {
    auto found = updaters.find(id);
    if (found == updaters.end()) {
        kartovo::stop("The buffer manager holds no updater under this id");
    }
    return *found->second;
}

// With 2 buffers and 5 images, buffer 1 is read by images 0, 2 and 4, so up to three fences are
// waited on.
std::expected<void, lla::WaitForFenceError> wait_for_readers(const PresentState& state, std::size_t buffer,
                                                             std::size_t n_buffers) {
    std::expected<void, lla::WaitForFenceError> result;
    for_each_image_reading(buffer, n_buffers, state.image_slots.n_images(), [&](std::uint32_t image) {
        const auto slot = state.image_slots.last_slot(image);
        // The visitor cannot leave the loop, so the first failed wait stays in the result and
        // turns the remaining visits into no-ops. An image without a last slot is passed over.
        if (result && slot && *slot < state.data.size()) {
            result = state.data[*slot].fence->wait();
        }
    });
    return result;
}

std::expected<void, lla::WaitForFenceError> wait_for_all_frames(const PresentState& state) {
    for (const PerSwapchainImageData& slot : state.data) {
        if (auto waited = slot.fence->wait(); !waited) {
            return waited;
        }
    }
    return {};
}

void stop_wrong_updater_type() { kartovo::stop("The buffer updater is not of the requested type"); }

}  // namespace detail

std::uint64_t BufferManager::add(std::unique_ptr<BufferUpdater> updater) {
    // The counter moves on with each call, so the insertion below meets a fresh key and replaces
    // no updater.
    const std::uint64_t id = next_id_++;
    updaters_.insert_or_assign(id, std::move(updater));
    return id;
}

std::expected<void, ApplyBufferUpdatesError> BufferManager::apply(artifact::ArtifactCache& cache) {
    return detail::prepare_updaters(updaters_, cache);
}

std::expected<void, ApplyBufferUpdatesError> BufferManager::apply_for_image(artifact::ArtifactCache& cache,
                                                                            std::uint32_t image) {
    return detail::apply_updaters(updaters_, cache, image);
}

FrameUpdate BufferManager::frame_update() {
    // Captures the manager by pointer, so updaters added after this call are still applied when
    // the function runs.
    return [this](artifact::ArtifactCache& cache, std::uint32_t image) -> std::expected<void, PresentError> {
        if (auto applied = apply_for_image(cache, image); !applied) {
            return std::unexpected(PresentError(applied.error()));
        }
        return {};
    };
}

}  // namespace hla
