/*
 * Does the type-independent work of a mirror updater: adapting the recorded length and capacity,
 * and copying bytes into mapped memory. When the length changed, `prepare` invalidates the buffer
 * and builds again. Neither function waits for the GPU, so callers wait for the frames that read a
 * buffer before writing it.
 */
#include "engine/hla/buffer/update/mirror.hpp"

#include "base/stop.hpp"

#include <cstring>

namespace hla::detail {

bool fit_read_write_length(ReadWriteBufferState& state, std::size_t len) {
    if (len == state.len) {
        return false;
    }
    if (state.capacity < len) {
        const std::size_t capacity = state.capacity_scaling(state.capacity, len);
        if (capacity < len) {
            kartovo::stop("Capacity scaling function returned a value less than the required minimum.");
        }
        state.capacity = capacity;
        // Without this the next build would reuse the smaller buffers. A shorter length, or a
        // longer one within the capacity, keeps them but still returns true.
        state.buffers.reset();
    }
    state.len = len;
    return true;
}

std::expected<void, CreateUpdaterError> write_mirror(MappedBufferState::Mappings& mappings,
                                                     std::span<const std::byte> bytes,
                                                     std::optional<std::size_t> index, bool coherent) {
    if (mappings.empty()) {
        kartovo::stop("A mirror updater has no buffers to write");
    }
    std::size_t first = 0;
    std::size_t end = mappings.size();
    if (index) {
        // With 3 buffers, index 4 selects buffer 1.
        first = *index % mappings.size();
        end = first + 1;
    }
    for (std::size_t i = first; i < end; ++i) {
        auto& mapping = mappings[i];
        if (bytes.size() > mapping.size()) {
            kartovo::stop("A mirror's content does not fit its buffer");
        }
        // An empty span may have a null pointer, which `memcpy` does not allow even for zero
        // bytes.
        if (!bytes.empty()) {
            std::memcpy(mapping.data().data(), bytes.data(), bytes.size());
        }
        if (!coherent) {
            auto flushed = mapping.flush();
            if (!flushed) {
                return std::unexpected(CreateUpdaterError(flushed.error()));
            }
        }
    }
    return {};
}

void stop_length_changed_in_frame() {
    kartovo::stop("A mirror's length changed between the buffer manager's apply and the frame");
}

}  // namespace hla::detail
