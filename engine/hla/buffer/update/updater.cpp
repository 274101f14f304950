#include "engine/hla/buffer/update/updater.hpp"

#include "base/stop.hpp"

#include <utility>

namespace hla {

namespace detail {

std::expected<void, ApplyBufferUpdatesError> apply_updaters(UpdaterMap& updaters, artifact::ArtifactCache& cache,
                                                            std::size_t image) {
    for (auto& [id, updater] : updaters) {
        auto applied = updater->apply(cache, image);
        if (!applied) {
            return std::unexpected(ApplyBufferUpdatesError(applied.error()));
        }
    }
    return {};
}

BufferUpdater& updater_at(UpdaterMap& updaters, std::uint64_t id) {
    auto found = updaters.find(id);
    if (found == updaters.end()) {
        kartovo::stop("The buffer manager holds no updater under this id");
    }
    return *found->second;
}

std::expected<void, lla::WaitForFenceError> wait_for_readers(const PresentState& state, std::size_t slot) {
    const std::size_t n = state.data.size();
    if (n == 0) {
        return {};
    }
    const std::size_t own = slot % n;
    // The slot's own fence, which `present` would wait for next anyway, covers the
    // readers last submitted under this slot.
    if (auto waited = state.data[own].fence->wait(); !waited) {
        return waited;
    }
    for (const std::size_t image : {own, (own + 1) % n}) {
        if (const auto other = state.image_slots.other_slot_to_wait(own, static_cast<std::uint32_t>(image))) {
            if (auto waited = state.data[*other].fence->wait(); !waited) {
                return waited;
            }
        }
    }
    return {};
}

void stop_wrong_updater_type() { kartovo::stop("The buffer updater is not of the requested type"); }

}  // namespace detail

std::uint64_t BufferManager::add(std::unique_ptr<BufferUpdater> updater) {
    const std::uint64_t id = next_id_++;
    updaters_.insert_or_assign(id, std::move(updater));
    return id;
}

std::expected<void, ApplyBufferUpdatesError> BufferManager::apply(artifact::ArtifactCache& cache) {
    const std::size_t slot = presenter_.current_index(cache);
    if (auto waited = detail::wait_for_readers(*cache.get_dyn_state(presenter_), slot); !waited) {
        return std::unexpected(ApplyBufferUpdatesError(waited.error()));
    }
    return detail::apply_updaters(updaters_, cache, slot);
}

}  // namespace hla
