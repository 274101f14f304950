/*
 * Converts barrier values to their Vulkan structs, creates semaphores and fences, and waits on,
 * resets and destroys fences. Creation goes through `create_handle` and passes the device share on
 * to the new object, while reset and wait turn their result code into an expected through `check`.
 * A fence has its own destructor, which waits for the whole device before the handle goes.
 */
#include "engine/lla/sync.hpp"

#include "base/stop.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/detail.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"

namespace lla {

VkBufferMemoryBarrier vulkan_buffer_memory_barrier(const BufferMemoryBarrier& barrier) {
    VkBufferMemoryBarrier vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    vulkan.srcAccessMask = barrier.src_access_mask;
    vulkan.dstAccessMask = barrier.dst_access_mask;
    // Equal family indices mean no ownership transfer. Different ones release or acquire the
    // buffer, and Vulkan then needs a matching barrier on the other queue.
    vulkan.srcQueueFamilyIndex = barrier.src_queue_family_index;
    vulkan.dstQueueFamilyIndex = barrier.dst_queue_family_index;
    vulkan.buffer = barrier.buffer->vulkan_buffer();
    vulkan.offset = barrier.offset;
    vulkan.size = barrier.size;
    return vulkan;
}

VkImageMemoryBarrier vulkan_image_memory_barrier(const ImageMemoryBarrier& barrier) {
    VkImageMemoryBarrier vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    vulkan.srcAccessMask = barrier.src_access_mask;
    vulkan.dstAccessMask = barrier.dst_access_mask;
    // An old layout of VK_IMAGE_LAYOUT_UNDEFINED lets Vulkan discard the contents, so give the
    // real layout when the pixels must survive.
    vulkan.oldLayout = barrier.old_layout;
    vulkan.newLayout = barrier.new_layout;
    vulkan.srcQueueFamilyIndex = barrier.src_queue_family_index;
    vulkan.dstQueueFamilyIndex = barrier.dst_queue_family_index;
    vulkan.image = barrier.image->vulkan_image();
    vulkan.subresourceRange = barrier.subresource_range;
    return vulkan;
}

std::expected<std::shared_ptr<Semaphore>, CreateSemaphoreError> Semaphore::create(std::shared_ptr<Device> device) {
    VkSemaphoreCreateInfo create_info{};
    // With no type struct chained to it, this creates a binary semaphore.
    create_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    auto handle = create_handle<CreateSemaphoreError, VkSemaphore>([&](VkSemaphore* out) {
        return device->commands().vkCreateSemaphore(device->vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return std::shared_ptr<Semaphore>(new Semaphore(*handle, std::move(device)));
}

std::expected<std::shared_ptr<Fence>, CreateFenceError> Fence::create(std::shared_ptr<Device> device,
                                                                      const FenceCreateInfo& info) {
    VkFenceCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // With VK_FENCE_CREATE_SIGNALED_BIT the first wait returns at once, which suits a loop that
    // waits before its first submission.
    create_info.flags = info.flags;
    auto handle = create_handle<CreateFenceError, VkFence>([&](VkFence* out) {
        return device->commands().vkCreateFence(device->vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return std::shared_ptr<Fence>(new Fence(*handle, std::move(device)));
}

std::shared_ptr<Fence> Fence::from_raw_parts(VkFence raw, std::shared_ptr<Device> device) {
    // An adopted fence gets the same destructor, so dropping it also waits for the device to be
    // idle.
    return std::shared_ptr<Fence>(new Fence(raw, std::move(device)));
}

Fence::~Fence() {
    // A submission may still signal the fence; only an idle device proves none does.
    if (auto idle = device_->wait_idle(); !idle) {
        kartovo::stop("Failed to wait for the device before destroying a fence: " + debug_string(idle.error()));
    }
    device_->commands().vkDestroyFence(device_->vulkan_device(), handle_, nullptr);
}

std::expected<void, ResetFenceError> Fence::reset() const {
    return check<ResetFenceError>(device_->commands().vkResetFences(device_->vulkan_device(), 1, &handle_));
}

std::expected<void, WaitForFenceError> Fence::wait(std::optional<std::uint64_t> timeout_ns) const {
    // VK_TRUE waits for all listed fences, which for a list of one is the same as any. The fence
    // stays signalled afterwards, so call `reset` before submitting with it again.
    return check<WaitForFenceError>(
        device_->commands().vkWaitForFences(device_->vulkan_device(), 1, &handle_, VK_TRUE, vulkan_timeout(timeout_ns)));
}

std::string debug_string(const Fence& fence) {
    return "Fence { vulkan_fence: " + debug_handle(fence.vulkan_fence()) +
           ", device: " + debug_handle(fence.device()->vulkan_device()) + " }";
}

}  // namespace lla
