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

void stop_wrong_updater_type() { kartovo::stop("The buffer updater is not of the requested type"); }

}  // namespace detail

std::uint64_t BufferManager::add(std::unique_ptr<BufferUpdater> updater) {
    const std::uint64_t id = next_id_++;
    updaters_.insert_or_assign(id, std::move(updater));
    return id;
}

std::expected<void, ApplyBufferUpdatesError> BufferManager::apply(artifact::ArtifactCache& cache) {
    return detail::apply_updaters(updaters_, cache, presenter_.current_index(cache));
}

}  // namespace hla
