/*
 * Supplies a read-write buffer's per-image list, either the one kept in the state or a new one.
 * The allocator comes first because the GPU comparison needs its device, and the presenter is
 * resolved only when new buffers are needed. Nothing is written into the buffers here.
 */
#include "engine/hla/buffer/rwbuffer.hpp"

#include <utility>

namespace hla::detail {

std::expected<BufferList, CreateBufferError> build_read_write(
    ReadWriteBufferState& state, const std::expected<ResolvedAllocator, CreateAllocatorError>& allocator,
    const ResolvePresenter& resolve_presenter, std::size_t item_size, VkBufferUsageFlags usage,
    VkMemoryPropertyFlags memory_flags) {
    if (!allocator) {
        return std::unexpected(CreateBufferError(allocator.error()));
    }
    // Buffers of another device cannot serve this one; their contents are lost.
    if (state.gpu_checker.has_changed(allocator->artifact->gpu)) {
        state.buffers.reset();
    }
    if (state.buffers) {
        return *state.buffers;
    }
    const Presenter::Artifact presenter = resolve_presenter();
    if (!presenter) {
        return std::unexpected(CreateBufferError(presenter.error()));
    }
    const std::size_t n_images = (*presenter)->n_images();
    // Sized by capacity, not length, so growing from 5 to 7 items within a capacity of 8 needs no
    // new buffers.
    const VkDeviceSize size = buffer_byte_size(state.capacity, item_size);
    BufferList buffers;
    buffers.reserve(n_images);
    for (std::size_t i = 0; i < n_images; ++i) {
        auto buffer = BufferArtifact::create_with(allocator->artifact->gpu, size, usage, memory_flags,
                                                  *allocator->state);
        if (!buffer) {
            return std::unexpected(buffer.error());
        }
        buffers.push_back(std::move(*buffer));
    }
    // Stored only once the list is complete, so a later build cannot reuse a partial one.
    state.buffers = buffers;
    return buffers;
}

}  // namespace hla::detail
