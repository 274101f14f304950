/*
 * Creates buffers with their memory and fills them with bytes. Creation goes through
 * create_raw_buffer, which takes memory from the caller's AllocatorState; create_with wraps the
 * result together with its GPU. fill_buffer writes host-visible memory directly, and otherwise
 * builds a temporary staging buffer with the same helpers and copies from it on a graphics queue.
 * Failures of Vulkan calls come back as error values, while a size overflow stops the program.
 */
#include "engine/hla/buffer/buffer.hpp"

#include "base/stop.hpp"
#include "engine/hla/image/helper.hpp"
#include "engine/lla/types.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace hla {

VkDeviceSize buffer_byte_size(std::size_t n_items, std::size_t item_size) {
    // Dividing the limit avoids computing a product that has already wrapped, and the zero test
    // keeps the division valid. For example, 1 item of 64 bytes needs 64 and is raised to 128,
    // while 10 such items give 640.
    if (item_size != 0 && n_items > std::numeric_limits<VkDeviceSize>::max() / item_size) {
        kartovo::stop("Buffer size overflows");
    }
    return std::max<VkDeviceSize>(static_cast<VkDeviceSize>(n_items) * item_size, min_buffer_size);
}

namespace detail {

std::expected<CreatedBuffer, CreateBufferError> create_raw_buffer(std::shared_ptr<lla::Device> device,
                                                                  VkDeviceSize size, VkBufferUsageFlags usage,
                                                                  VkMemoryPropertyFlags memory_flags,
                                                                  AllocatorState& state) {
    auto buffer = lla::Buffer::create(
        std::move(device), lla::BufferCreateInfo::builder().size(size).usage(usage).build());
    if (!buffer) {
        return std::unexpected(CreateBufferError(buffer.error()));
    }
    // On failure the buffer goes here, without memory.
    auto memory = state.allocate_memory_for_buffer(**buffer, memory_flags);
    if (!memory) {
        return std::unexpected(CreateBufferError(memory.error()));
    }
    return CreatedBuffer{std::move(*buffer), std::move(*memory)};
}

// Makes the same copy as write_bytes but keeps the plain mapping error. Neither function compares
// sizes, so the caller must pass no more bytes than the memory holds.
std::expected<void, lla::MapMemoryError> map_and_write_bytes(const std::shared_ptr<lla::DeviceMemory>& memory,
                                                             std::span<const std::byte> bytes) {
    if (bytes.empty()) {
        return {};
    }
    // The whole allocation: a range that ends short of it could not be flushed.
    auto mapped = lla::map<std::byte>(memory, 0, memory->size());
    if (!mapped) {
        return std::unexpected(mapped.error());
    }
    std::memcpy(mapped->data().data(), bytes.data(), bytes.size());
    return {};
}

std::expected<void, CreateBufferError> write_bytes(const std::shared_ptr<lla::DeviceMemory>& memory,
                                                   std::span<const std::byte> bytes, bool flush) {
    if (bytes.empty()) {
        return {};
    }
    auto mapped = lla::map<std::byte>(memory, 0, memory->size());
    if (!mapped) {
        return std::unexpected(CreateBufferError(mapped.error()));
    }
    std::memcpy(mapped->data().data(), bytes.data(), bytes.size());
    // The flush has to run while the mapping is alive, since it ends when this function returns.
    // If it fails, the error is returned although the bytes were already copied into the mapping.
    if (flush) {
        if (auto flushed = mapped->flush(); !flushed) {
            return std::unexpected(CreateBufferError(flushed.error()));
        }
    }
    return {};
}

std::expected<void, CreateBufferError> fill_buffer(const BufferArtifact& dst, std::span<const std::byte> bytes,
                                                   bool host_visible, bool flush, AllocatorState& state) {
    // host_visible and flush are taken from the caller and not checked against dst's memory, so
    // they must describe the flags it was created with. The staging path ignores flush.
    if (host_visible) {
        return write_bytes(dst.memory, bytes, flush);
    }
    // A copy of no bytes is invalid, and there is nothing to make visible.
    if (bytes.empty()) {
        return {};
    }
    const std::optional<std::size_t> family = find_upload_family(dst.gpu->queue_families);
    if (!family) {
        return std::unexpected(CreateBufferError(NoSuitableQueueFamilyFound{}));
    }
    // find_upload_family gives a position in the list, whereas Vulkan wants the family's own
    // index, so the two must not be mixed up.
    const std::uint32_t family_index = dst.gpu->queue_families[*family].index;
    // With an item size of 1 the count is already in bytes: 40 bytes get a staging buffer of 128,
    // and 300 bytes get one of 300.
    auto staging = create_raw_buffer(dst.gpu->device, buffer_byte_size(bytes.size(), 1), T::usage_flags(),
                                     HvHc::flags(), state);
    if (!staging) {
        return std::unexpected(staging.error());
    }
    // No flush is requested because the staging memory is HvHc; only memory that may not be
    // coherent needs one.
    if (auto written = write_bytes(staging->memory, bytes, false); !written) {
        return written;
    }
    auto pool = create_command_pool(dst.gpu->device, family_index);
    if (!pool) {
        return std::unexpected(CreateBufferError(pool.error()));
    }
    // Queue 0 can be fetched only if the device was created with a queue of this family.
    const lla::Queue queue = lla::Device::get_queue(dst.gpu->device, family_index, 0);
    // Copies the length of the input and not of the staging buffer, so padding up to the minimum
    // size never reaches dst.
    auto copied = copy_buffer_for_vertex_input(*pool, queue, staging->buffer, dst.buffer, bytes.size());
    if (!copied) {
        return std::unexpected(CreateBufferError(copied.error()));
    }
    return {};
}

}  // namespace detail

std::expected<std::shared_ptr<BufferArtifact>, CreateBufferError> BufferArtifact::create_with(
    std::shared_ptr<const GpuArtifact> gpu, VkDeviceSize size, VkBufferUsageFlags usage,
    VkMemoryPropertyFlags memory_flags, AllocatorState& state) {
    // gpu is still needed here for its device, so it is moved only afterwards, into the finished
    // artifact.
    auto created = detail::create_raw_buffer(gpu->device, size, usage, memory_flags, state);
    if (!created) {
        return std::unexpected(created.error());
    }
    return std::make_shared<BufferArtifact>(
        BufferArtifact{std::move(gpu), std::move(created->buffer), std::move(created->memory)});
}

std::string debug_string(const BufferArtifact& buffer) {
    return "BufferArtifact { gpu: " + lla::debug_handle(buffer.gpu->device->vulkan_device()) +
           ", buffer: " + lla::debug_handle(buffer.buffer->vulkan_buffer()) +
           ", memory: " + lla::debug_handle(buffer.memory->vulkan_device_memory()) + " }";
}

std::optional<std::size_t> find_upload_family(std::span<const QueueFamily> families) {
    // The first match in list order wins: if only the entries at positions 1 and 2 have the
    // graphics bit, the result is 1.
    return first_family(families, [](const QueueFamily& family) { return has_flags(family, VK_QUEUE_GRAPHICS_BIT); });
}

}  // namespace hla
