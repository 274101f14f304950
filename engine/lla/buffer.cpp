/*
 * Wraps Vulkan buffers and buffer views in shared objects that destroy their handles when the last
 * owner lets go. A buffer is created without memory, queried for its requirements, then bound once
 * to memory it keeps. A view holds its buffer, and the buffer holds its device, so each handle is
 * destroyed while what it depends on still exists.
 */
#include "engine/lla/buffer.hpp"

#include "base/stop.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/memory.hpp"

namespace lla {

std::expected<std::shared_ptr<Buffer>, CreateBufferError> Buffer::create(std::shared_ptr<Device> device,
                                                                         const BufferCreateInfo& info) {
    // Stays bound until the function returns, so the pointer taken from it below is valid during
    // the Vulkan call. Vulkan reads the family list only for concurrent sharing.
    const auto& families = info.sharing_mode.queue_family_indices();
    VkBufferCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    create_info.flags = info.flags;
    create_info.size = info.size;
    create_info.usage = info.usage;
    create_info.sharingMode = info.sharing_mode.vulkan_sharing_mode();
    create_info.queueFamilyIndexCount = static_cast<std::uint32_t>(families.size());
    create_info.pQueueFamilyIndices = families.data();
    VkBuffer handle = VK_NULL_HANDLE;
    const VkResult result = device->commands().vkCreateBuffer(device->vulkan_device(), &create_info, nullptr, &handle);
    if (result != VK_SUCCESS) {
        return std::unexpected(CreateBufferError::from_result(result));
    }
    // The device is moved only now, because the call above still needed it. Passing false makes
    // the wrapper destroy the handle.
    return std::shared_ptr<Buffer>(new Buffer(handle, std::move(device), false));
}

// No Vulkan call is made, and the wrapper starts with no memory recorded, even if the raw buffer
// was already bound elsewhere. The check in bind_memory therefore sees only memory bound through
// this wrapper.
std::shared_ptr<Buffer> Buffer::from_raw_parts(VkBuffer raw, std::shared_ptr<Device> device, bool skip_destroy) {
    return std::shared_ptr<Buffer>(new Buffer(raw, std::move(device), skip_destroy));
}

// With skip_destroy_ set the handle is left alone, but the wrapper's share of the memory is still
// dropped. The device is declared before the memory, so it is released after it.
Buffer::~Buffer() {
    if (!skip_destroy_) {
        device_->commands().vkDestroyBuffer(device_->vulkan_device(), handle_, nullptr);
    }
    // The memory goes after the buffer bound to it.
    memory_.reset();
}

// The size, alignment and allowed memory types reported here decide which memory suits
// bind_memory. Its offset must be a multiple of the alignment: with an alignment of 256, offset
// 512 fits and 300 does not.
VkMemoryRequirements Buffer::get_memory_requirements() const {
    VkMemoryRequirements requirements{};
    device_->commands().vkGetBufferMemoryRequirements(device_->vulkan_device(), handle_, &requirements);
    return requirements;
}

std::expected<void, BindBufferMemoryError> Buffer::bind_memory(std::shared_ptr<DeviceMemory> memory,
                                                               VkDeviceSize offset) {
    if (memory_) {
        kartovo::stop("Buffer already has memory bound");
    }
    const VkResult result = device_->commands().vkBindBufferMemory(device_->vulkan_device(), handle_,
                                                                   memory->vulkan_device_memory(), offset);
    if (result != VK_SUCCESS) {
        return std::unexpected(BindBufferMemoryError::from_result(result));
    }
    // Recorded only after Vulkan accepted the binding. On failure memory_ stays null, so a later
    // attempt is not stopped by the check above.
    memory_ = std::move(memory);
    return {};
}

std::string debug_string(const Buffer& buffer) {
    return "Buffer { vulkan_buffer: " + debug_handle(buffer.vulkan_buffer()) + ", device: " +
           debug_handle(buffer.device()->vulkan_device()) + ", memory: " +
           (buffer.memory() ? "Some(" + debug_handle(buffer.memory()->vulkan_device_memory()) + ")" : std::string("None")) +
           ", skip_destroy: " + (buffer.skip_destroy() ? "true" : "false") + " }";
}

std::expected<std::shared_ptr<BufferView>, CreateBufferViewError> BufferView::create(const BufferViewCreateInfo& info) {
    // The device comes from the buffer, so a view can't be made on a different device than its
    // buffer. The buffer must not be null.
    const Device& device = *info.buffer->device();
    VkBufferViewCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    create_info.buffer = info.buffer->vulkan_buffer();
    create_info.format = info.format;
    create_info.offset = info.offset;
    // Offset and range are in bytes, not texels: a range of 1024 with a 4-byte format such as
    // R32_SFLOAT covers 256 texels.
    create_info.range = info.range;
    VkBufferView handle = VK_NULL_HANDLE;
    const VkResult result = device.commands().vkCreateBufferView(device.vulkan_device(), &create_info, nullptr, &handle);
    if (result != VK_SUCCESS) {
        return std::unexpected(CreateBufferViewError::from_result(result));
    }
    return std::shared_ptr<BufferView>(new BufferView(handle, info.buffer));
}

// Takes over the handle for good: unlike a buffer, an adopted view has no flag that spares it from
// destruction.
std::shared_ptr<BufferView> BufferView::from_raw_parts(VkBufferView raw, std::shared_ptr<Buffer> buffer) {
    return std::shared_ptr<BufferView>(new BufferView(raw, std::move(buffer)));
}

// The buffer_ member is released only after this body has run, so the device reached through it is
// still there and the view goes before its buffer.
BufferView::~BufferView() {
    const Device& device = *buffer_->device();
    device.commands().vkDestroyBufferView(device.vulkan_device(), handle_, nullptr);
}

std::string debug_string(const BufferView& view) {
    return "BufferView { vulkan_buffer_view: " + debug_handle(view.vulkan_buffer_view()) +
           ", buffer: " + debug_handle(view.buffer()->vulkan_buffer()) + " }";
}

}  // namespace lla
