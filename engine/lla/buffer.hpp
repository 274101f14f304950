#pragma once

// Buffers and buffer views.

#include "engine/lla/builder.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace lla {

// ---------------------------------------------------------------------------
// Create infos

LLA_BUILDER_DECLARE(BufferCreateInfoBuilder);
struct BufferCreateInfo {
    VkBufferCreateFlags flags = 0;  // Defaults to no flags.
    VkDeviceSize size = 0;
    VkBufferUsageFlags usage = 0;
    SharingMode sharing_mode;  // Defaults to SharingMode::Exclusive.
    static BufferCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferCreateInfoBuilder, BufferCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(size, 1, required)
LLA_BUILDER_FIELD(usage, 2, required)
LLA_BUILDER_FIELD(sharing_mode, 3, optional)
LLA_BUILDER_END(BufferCreateInfoBuilder, BufferCreateInfo)

LLA_BUILDER_DECLARE(BufferViewCreateInfoBuilder);
struct BufferViewCreateInfo {
    std::shared_ptr<Buffer> buffer;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkDeviceSize offset = 0;
    VkDeviceSize range = 0;
    static BufferViewCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferViewCreateInfoBuilder, BufferViewCreateInfo)
LLA_BUILDER_FIELD(buffer, 0, required)
LLA_BUILDER_FIELD(format, 1, required)
LLA_BUILDER_FIELD(offset, 2, required)
LLA_BUILDER_FIELD(range, 3, required)
LLA_BUILDER_END(BufferViewCreateInfoBuilder, BufferViewCreateInfo)

// A buffer and, once bound, the memory behind it, which it keeps alive.
class Buffer {
public:
    // Creates the buffer without memory. On failure nothing is created.
    static std::expected<std::shared_ptr<Buffer>, CreateBufferError> create(std::shared_ptr<Device> device,
                                                                           const BufferCreateInfo& info);
    // Adopts `raw`. With `skip_destroy` the buffer belongs to someone else and is not
    // destroyed with the wrapper.
    static std::shared_ptr<Buffer> from_raw_parts(VkBuffer raw, std::shared_ptr<Device> device, bool skip_destroy);

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    // Destroys the buffer (unless `skip_destroy`), then releases its memory.
    ~Buffer();

    VkBuffer vulkan_buffer() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    // None until memory is bound.
    const std::shared_ptr<DeviceMemory>& memory() const { return memory_; }
    bool skip_destroy() const { return skip_destroy_; }

    VkMemoryRequirements get_memory_requirements() const;

    // Binds `memory` at byte `offset` and keeps it. On failure `memory` is released
    // and the buffer stays without memory. Vulkan binds a buffer's memory once, so
    // binding a buffer that already has memory stops the program.
    std::expected<void, BindBufferMemoryError> bind_memory(std::shared_ptr<DeviceMemory> memory, VkDeviceSize offset);

private:
    Buffer(VkBuffer handle, std::shared_ptr<Device> device, bool skip_destroy)
        : handle_(handle), device_(std::move(device)), skip_destroy_(skip_destroy) {}

    VkBuffer handle_;
    std::shared_ptr<Device> device_;
    std::shared_ptr<DeviceMemory> memory_;
    bool skip_destroy_;
};

std::string debug_string(const Buffer& buffer);

// A formatted view of a range of a buffer, for texel-buffer descriptors. Keeps the
// buffer alive.
class BufferView {
public:
    static std::expected<std::shared_ptr<BufferView>, CreateBufferViewError> create(const BufferViewCreateInfo& info);
    static std::shared_ptr<BufferView> from_raw_parts(VkBufferView raw, std::shared_ptr<Buffer> buffer);

    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView();

    VkBufferView vulkan_buffer_view() const { return handle_; }
    const std::shared_ptr<Buffer>& buffer() const { return buffer_; }

private:
    BufferView(VkBufferView handle, std::shared_ptr<Buffer> buffer) : handle_(handle), buffer_(std::move(buffer)) {}

    VkBufferView handle_;
    std::shared_ptr<Buffer> buffer_;
};

std::string debug_string(const BufferView& view);

}  // namespace lla
