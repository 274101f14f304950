#pragma once

// GPU buffers of the engine: one buffer with dedicated memory from the allocator,
// sized in items of the type it holds, and the writes and uploads that fill it.
//
//     auto created = hla::BufferArtifact::create<TrackVertex, hla::V, hla::Dl>(gpu, 64, allocator_state);
//
// A buffer is never smaller than 128 bytes, also for 0 items: an empty buffer is
// invalid in Vulkan, and a buffer that later grows in place keeps a useful minimum.

#include "engine/hla/buffer/content.hpp"
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/buffer/usage.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/memory.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/memory.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <string>

namespace hla {

// The smallest buffer the engine makes, in bytes.
inline constexpr VkDeviceSize min_buffer_size = 128;

// The bytes of a buffer with room for `n_items` items of `item_size` bytes: at
// least `min_buffer_size`. A product that overflows stops the program.
VkDeviceSize buffer_byte_size(std::size_t n_items, std::size_t item_size);

// A plain buffer and the memory bound to it at offset 0.
struct CreatedBuffer {
    std::shared_ptr<lla::Buffer> buffer;
    std::shared_ptr<lla::DeviceMemory> memory;
};

namespace detail {
// Creates a buffer of `size` bytes (exclusive sharing, no flags) with `usage`, and
// memory with every flag of `memory_flags` from `state`. On failure nothing is left.
std::expected<CreatedBuffer, CreateBufferError> create_raw_buffer(std::shared_ptr<lla::Device> device,
                                                                  VkDeviceSize size, VkBufferUsageFlags usage,
                                                                  VkMemoryPropertyFlags memory_flags,
                                                                  AllocatorState& state);
}  // namespace detail

// A buffer that is not an artifact, for `len` items: staging buffers (usage `T`,
// memory `HvHc`) live only for one upload.
template <class Item, BufferUsage U, MemoryAccess M>
std::expected<CreatedBuffer, CreateBufferError> create_buffer(std::shared_ptr<lla::Device> device, std::size_t len,
                                                              AllocatorState& state) {
    return detail::create_raw_buffer(std::move(device), buffer_byte_size(len, sizeof(Item)), U::usage_flags(),
                                     M::flags(), state);
}

// One GPU buffer as an artifact: the GPU it was made on (kept alive with it), the
// buffer and its memory.
struct BufferArtifact {
    std::shared_ptr<const GpuArtifact> gpu;
    std::shared_ptr<lla::Buffer> buffer;
    std::shared_ptr<lla::DeviceMemory> memory;

    // A buffer on `gpu`'s device with room for `capacity` items, with the usage of
    // `U` and memory of `M` from `state`. On failure nothing is left.
    template <class Item, BufferUsage U, MemoryAccess M>
    static std::expected<std::shared_ptr<BufferArtifact>, CreateBufferError> create(
        std::shared_ptr<const GpuArtifact> gpu, std::size_t capacity, AllocatorState& state) {
        return create_with(std::move(gpu), buffer_byte_size(capacity, sizeof(Item)), U::usage_flags(), M::flags(),
                           state);
    }

    // `create` with the sizes and flags as values.
    static std::expected<std::shared_ptr<BufferArtifact>, CreateBufferError> create_with(
        std::shared_ptr<const GpuArtifact> gpu, VkDeviceSize size, VkBufferUsageFlags usage,
        VkMemoryPropertyFlags memory_flags, AllocatorState& state);
};

// "BufferArtifact { gpu: 0x.., buffer: 0x.., memory: 0x.. }": the device, buffer
// and memory by handle.
std::string debug_string(const BufferArtifact& buffer);

// The buffer of an entry of a read-write buffer's list, for shader bindings.
inline const std::shared_ptr<lla::Buffer>& lla_buffer_of(const std::shared_ptr<BufferArtifact>& buffer) {
    return buffer->buffer;
}

namespace detail {
// Copies `bytes` to the start of host-visible `memory`, through a mapping of the
// whole allocation (flushed when `flush`, for memory that may not be coherent),
// unmapped before it returns. No bytes: nothing is mapped, since an empty mapping
// is invalid.
std::expected<void, CreateBufferError> write_bytes(const std::shared_ptr<lla::DeviceMemory>& memory,
                                                   std::span<const std::byte> bytes, bool flush);
std::expected<void, lla::MapMemoryError> map_and_write_bytes(const std::shared_ptr<lla::DeviceMemory>& memory,
                                                             std::span<const std::byte> bytes);
}  // namespace detail

// Writes `content`'s items to the start of host-visible `memory` and unmaps it
// again. Does not flush: memory of `Hv` needs `flush_host_writes` or its own flush.
template <BufferContent C>
std::expected<void, lla::MapMemoryError> map_and_write(const std::shared_ptr<lla::DeviceMemory>& memory,
                                                       const C& content) {
    return detail::map_and_write_bytes(memory, content_bytes(content));
}

// The position in `families` of the first family with the graphics bit, or none.
// Uploads run there, not on the transfer family: a buffer read by the graphics
// queue after a copy on another family would need an ownership transfer.
std::optional<std::size_t> find_upload_family(std::span<const QueueFamily> families);

namespace detail {
// Fills `dst` with `bytes`: directly for host-visible memory (`host_visible`,
// flushed when `flush`), otherwise through a staging buffer of memory `HvHc` and
// one copy on the upload family's queue, followed by a barrier that makes the
// copy visible to vertex and index reads. Returns when the copy is complete; the
// staging buffer is gone by then.
std::expected<void, CreateBufferError> fill_buffer(const BufferArtifact& dst, std::span<const std::byte> bytes,
                                                   bool host_visible, bool flush, AllocatorState& state);
}  // namespace detail

}  // namespace hla
