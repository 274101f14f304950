/*
 * Turns content that the builder template has already chosen into a filled buffer. The allocator's
 * outcome is checked first, then the buffer is created, then its bytes are written, and the first
 * error ends the build.
 */
#include "engine/hla/buffer/robuffer.hpp"

namespace hla::detail {

std::expected<std::shared_ptr<BufferArtifact>, CreateBufferError> build_read_only(
    const std::expected<ResolvedAllocator, CreateAllocatorError>& allocator, std::span<const std::byte> bytes,
    std::size_t len, std::size_t item_size, VkBufferUsageFlags usage, VkMemoryPropertyFlags memory_flags,
    bool host_visible, bool flush) {
    if (!allocator) {
        return std::unexpected(CreateBufferError(allocator.error()));
    }
    auto buffer = BufferArtifact::create_with(allocator->artifact->gpu, buffer_byte_size(len, item_size), usage,
                                              memory_flags, *allocator->state);
    if (!buffer) {
        return buffer;
    }
    // A failed fill returns its error in place of the buffer, so no caller receives one with
    // incomplete content.
    if (auto filled = fill_buffer(**buffer, bytes, host_visible, flush, *allocator->state); !filled) {
        return std::unexpected(filled.error());
    }
    return buffer;
}

}  // namespace hla::detail
