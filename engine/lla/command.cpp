/*
 * Wraps Vulkan command pools and command buffers in shared objects and prints them for debugging.
 * A pool is created from a device, and a command buffer is allocated from a pool and shares
 * ownership of it, so the pool and its device stay reachable until the buffer has been freed.
 * Vulkan failures come back as the error side of std::expected, except in the command buffer's
 * destructor, which stops the program. The debug text expands a command buffer's own record but
 * shows the objects in it by handle.
 */
#include "engine/lla/command.hpp"

#include "base/stop.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/detail.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/pipeline.hpp"

namespace lla {

std::expected<std::shared_ptr<CommandPool>, CreateCommandPoolError> CommandPool::create(
    std::shared_ptr<Device> device, const CommandPoolCreateInfo& info) {
    VkCommandPoolCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    create_info.flags = info.flags;
    create_info.queueFamilyIndex = info.queue_family_index;
    auto handle = create_handle<CreateCommandPoolError, VkCommandPool>([&](VkCommandPool* out) {
        return device->commands().vkCreateCommandPool(device->vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // The device is moved only here because the lambda above still uses it. The constructor is
    // private, so std::make_shared could not reach it.
    return std::shared_ptr<CommandPool>(new CommandPool(*handle, std::move(device), info.flags));
}

// Vulkan has no query for a pool's flags, so the caller must pass the ones `raw` was made with.
std::shared_ptr<CommandPool> CommandPool::from_raw_parts(VkCommandPool raw, std::shared_ptr<Device> device,
                                                         VkCommandPoolCreateFlags flags) {
    return std::shared_ptr<CommandPool>(new CommandPool(raw, std::move(device), flags));
}

std::expected<void, ResetCommandPoolError> CommandPool::reset(VkCommandPoolResetFlags flags) {
    auto reset = check<ResetCommandPoolError>(
        device()->commands().vkResetCommandPool(device()->vulkan_device(), handle(), flags));
    // Only a successful reset counts. Command buffers remember the count at which they were begun,
    // so counting a failed reset would make them look as if they were back in the initial state.
    if (reset) {
        ++reset_count_;
    }
    return reset;
}

std::expected<std::shared_ptr<CommandBuffer>, AllocateCommandBufferError> CommandBuffer::create(
    const CommandBufferAllocateInfo& info) {
    // The reference stays valid because `info` holds the pool, which must not be null, for the
    // whole call.
    const Device& device = *info.command_pool->device();
    VkCommandBufferAllocateInfo allocate_info{};
    allocate_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate_info.commandPool = info.command_pool->vulkan_command_pool();
    allocate_info.level = info.level;
    // Must stay 1: `out` has room for a single handle.
    allocate_info.commandBufferCount = 1;
    auto handle = create_handle<AllocateCommandBufferError, VkCommandBuffer>([&](VkCommandBuffer* out) {
        return device.commands().vkAllocateCommandBuffers(device.vulkan_device(), &allocate_info, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // The pool is copied, not moved, so the caller's `info` can be reused to allocate further
    // buffers.
    return std::shared_ptr<CommandBuffer>(new CommandBuffer(*handle, info.command_pool));
}

std::shared_ptr<CommandBuffer> CommandBuffer::from_raw_parts(VkCommandBuffer raw,
                                                             std::shared_ptr<CommandPool> command_pool) {
    return std::shared_ptr<CommandBuffer>(new CommandBuffer(raw, std::move(command_pool)));
}

CommandBuffer::~CommandBuffer() {
    const Device& device = *command_pool_->device();
    // Freeing a pending command buffer is invalid, and only an idle device proves
    // that no submission of it is still running.
    if (auto idle = device.wait_idle(); !idle) {
        kartovo::stop("Failed to wait for the device before freeing a command buffer: " +
                      debug_string(idle.error()));
    }
    // The pool handle is still valid here, since `command_pool_` is released only after this body
    // has run.
    device.commands().vkFreeCommandBuffers(device.vulkan_device(), command_pool_->vulkan_command_pool(), 1, &handle_);
    // The record goes with the members, after the command buffer that used it.
}

namespace {

// "[0x1, 0x2]": the objects by handle, as a debug form shows what it does not own.
template <class T, class Handle>
std::string handles(const std::vector<std::shared_ptr<T>>& objects, Handle (T::*handle)() const) {
    // No objects give "[]". The separator goes before each element but the first, so none trails.
    // Elements are dereferenced and must not be null.
    std::string text = "[";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        text += (i == 0 ? "" : ", ") + debug_handle(((*objects[i]).*handle)());
    }
    return text + "]";
}

}  // namespace

std::string debug_string(const RenderPassRecord& record) {
    return "RenderPassRecord { framebuffer: " + debug_handle(record.framebuffer->vulkan_framebuffer()) +
           ", buffers: " + handles(record.buffers, &Buffer::vulkan_buffer) + " }";
}

std::string debug_string(const BaseRecord& record) {
    // An empty record prints as "BaseRecord { inherited_framebuffer: None, render_pass_records:
    // [], buffers: [], descriptor_sets: [], pipelines: [], command_buffers: [], images: [] }".
    std::string text = "BaseRecord { inherited_framebuffer: ";
    text += record.inherited_framebuffer ? "Some(" + debug_handle(record.inherited_framebuffer->vulkan_framebuffer()) + ")"
                                         : std::string("None");
    text += ", render_pass_records: [";
    for (std::size_t i = 0; i < record.render_pass_records.size(); ++i) {
        text += (i == 0 ? "" : ", ") + debug_string(record.render_pass_records[i]);
    }
    // Secondary command buffers are listed by handle too, so their own records are not expanded
    // and the text does not recurse.
    return text + "], buffers: " + handles(record.buffers, &Buffer::vulkan_buffer) +
           ", descriptor_sets: " + handles(record.descriptor_sets, &DescriptorSet::vulkan_descriptor_set) +
           ", pipelines: " + handles(record.pipelines, &Pipeline::vulkan_pipeline) +
           ", command_buffers: " + handles(record.command_buffers, &CommandBuffer::vulkan_command_buffer) +
           ", images: " + handles(record.images, &Image::vulkan_image) + " }";
}

std::string debug_string(const CommandBuffer& command_buffer) {
    return "CommandBuffer { vulkan_command_buffer: " + debug_handle(command_buffer.vulkan_command_buffer()) +
           ", command_pool: " + debug_handle(command_buffer.command_pool()->vulkan_command_pool()) + ", record: " +
           (command_buffer.record() ? "Some(" + debug_string(*command_buffer.record()) + ")" : std::string("None")) +
           " }";
}

}  // namespace lla
