/*
 * Keeps the host mappings of a read-write buffer in step with its current buffers. A build passes
 * its buffer list to build_mapped, which either hands back the stored entries or maps each buffer
 * anew and replaces the state. The mapped_memory accessors then read that state, so a successful
 * build has to come before them.
 */
#include "engine/hla/buffer/accessor.hpp"

#include "base/stop.hpp"

#include <utility>

namespace hla {

MappedBufferState::Mappings& MappedBufferState::mapped_memory() {
    if (!mappings) {
        kartovo::stop("A mapped buffer has no mappings before its first build");
    }
    return *mappings;
}

const MappedBufferState::Mappings& MappedBufferState::mapped_memory() const {
    if (!mappings) {
        kartovo::stop("A mapped buffer has no mappings before its first build");
    }
    return *mappings;
}

namespace detail {

std::expected<MappedBufferList, CreateMappedBufferError> build_mapped(
    MappedBufferState& state, const std::expected<BufferList, CreateBufferError>& built) {
    if (!built) {
        return std::unexpected(CreateMappedBufferError(built.error()));
    }
    // Checked before front(), which is undefined on an empty vector.
    if (built->empty()) {
        kartovo::stop("A read-write buffer has no buffers");
    }
    const std::shared_ptr<BufferArtifact>& first = built->front();
    // The buffers are made and released together, so the first one stands for all.
    // The stored list holds it, so a new buffer cannot reuse its address.
    if (state.buffers && state.buffers->front()->buffer == first) {
        return *state.buffers;
    }
    // On a different GPU the old state goes at once, so a failed map further down leaves no
    // earlier mappings to fall back on.
    if (state.gpu_checker.has_changed(first->gpu)) {
        state.mappings.reset();
        state.buffers.reset();
    }
    MappedBufferState::Mappings mappings;
    mappings.reserve(built->size());
    for (const std::shared_ptr<BufferArtifact>& buffer : *built) {
        auto mapped = lla::map<std::byte>(buffer->memory, 0, buffer->memory->size());
        if (!mapped) {
            return std::unexpected(CreateMappedBufferError(mapped.error()));
        }
        mappings.push_back(std::move(*mapped));
    }
    MappedBufferList entries;
    entries.reserve(built->size());
    for (const std::shared_ptr<BufferArtifact>& buffer : *built) {
        entries.push_back(std::make_shared<const MappedBufferEntry>(MappedBufferEntry{buffer}));
    }
    // Replacing the mappings first releases the old ones while state.buffers still holds their
    // buffers. Both fields change only after every map has succeeded, so entry i and mapping i
    // belong to the same buffer.
    state.mappings = std::move(mappings);
    state.buffers = entries;
    return entries;
}

}  // namespace detail

}  // namespace hla
