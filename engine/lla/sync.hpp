#pragma once

// Semaphores, fences and the memory barriers that recording inserts.

#include "engine/lla/builder.hpp"
#include "engine/lla/device_child.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace lla {

// The timeout a Vulkan wait takes: the given nanoseconds, or all ones (no limit)
// for none. Fences and the swapchain's acquire both wait this way.
constexpr std::uint64_t vulkan_timeout(std::optional<std::uint64_t> timeout_ns) {
    return timeout_ns.value_or(std::numeric_limits<std::uint64_t>::max());
}

LLA_BUILDER_DECLARE(FenceCreateInfoBuilder);
struct FenceCreateInfo {
    VkFenceCreateFlags flags = 0;  // Defaults to no flags (unsignalled).
    static FenceCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(FenceCreateInfoBuilder, FenceCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_END(FenceCreateInfoBuilder, FenceCreateInfo)

LLA_BUILDER_DECLARE(BufferMemoryBarrierBuilder);
struct BufferMemoryBarrier {
    VkAccessFlags src_access_mask = 0;
    VkAccessFlags dst_access_mask = 0;
    std::uint32_t src_queue_family_index = 0;
    std::uint32_t dst_queue_family_index = 0;
    std::shared_ptr<Buffer> buffer;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    static BufferMemoryBarrierBuilder<0> builder();
};
LLA_BUILDER_BEGIN(BufferMemoryBarrierBuilder, BufferMemoryBarrier)
LLA_BUILDER_FIELD(src_access_mask, 0, required)
LLA_BUILDER_FIELD(dst_access_mask, 1, required)
LLA_BUILDER_FIELD(src_queue_family_index, 2, required)
LLA_BUILDER_FIELD(dst_queue_family_index, 3, required)
LLA_BUILDER_FIELD(buffer, 4, required)
LLA_BUILDER_FIELD(offset, 5, required)
LLA_BUILDER_FIELD(size, 6, required)
LLA_BUILDER_END(BufferMemoryBarrierBuilder, BufferMemoryBarrier)

LLA_BUILDER_DECLARE(ImageMemoryBarrierBuilder);
struct ImageMemoryBarrier {
    VkAccessFlags src_access_mask = 0;
    VkAccessFlags dst_access_mask = 0;
    VkImageLayout old_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImageLayout new_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    std::uint32_t src_queue_family_index = 0;
    std::uint32_t dst_queue_family_index = 0;
    std::shared_ptr<Image> image;
    VkImageSubresourceRange subresource_range{};
    static ImageMemoryBarrierBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageMemoryBarrierBuilder, ImageMemoryBarrier)
LLA_BUILDER_FIELD(src_access_mask, 0, required)
LLA_BUILDER_FIELD(dst_access_mask, 1, required)
LLA_BUILDER_FIELD(old_layout, 2, required)
LLA_BUILDER_FIELD(new_layout, 3, required)
LLA_BUILDER_FIELD(src_queue_family_index, 4, required)
LLA_BUILDER_FIELD(dst_queue_family_index, 5, required)
LLA_BUILDER_FIELD(image, 6, required)
LLA_BUILDER_FIELD(subresource_range, 7, required)
LLA_BUILDER_END(ImageMemoryBarrierBuilder, ImageMemoryBarrier)

// The Vulkan forms of the barriers, with the raw handle of the buffer or image. The
// raw form does not keep the resource: the value it came from does.
VkBufferMemoryBarrier vulkan_buffer_memory_barrier(const BufferMemoryBarrier& barrier);
VkImageMemoryBarrier vulkan_image_memory_barrier(const ImageMemoryBarrier& barrier);

// A semaphore between queue operations.
class Semaphore : public DeviceChild<Semaphore, VkSemaphore, &DeviceCommands::vkDestroySemaphore> {
public:
    static constexpr const char* type_name = "Semaphore";
    static constexpr const char* handle_name = "vulkan_semaphore";

    // On failure nothing is created.
    static std::expected<std::shared_ptr<Semaphore>, CreateSemaphoreError> create(std::shared_ptr<Device> device);

    VkSemaphore vulkan_semaphore() const { return handle(); }

private:
    friend DeviceChild;
    using DeviceChild::DeviceChild;
};

// A fence the host waits on. Destroying a fence first waits until the whole device
// is idle, so work that signals it can never outlive it: create fences once and
// reuse them (reset, wait) rather than one per frame.
class Fence {
public:
    // On failure nothing is created.
    static std::expected<std::shared_ptr<Fence>, CreateFenceError> create(std::shared_ptr<Device> device,
                                                                         const FenceCreateInfo& info);
    // Adopts `raw`, made from `device`; it is destroyed with the wrapper.
    static std::shared_ptr<Fence> from_raw_parts(VkFence raw, std::shared_ptr<Device> device);

    Fence(const Fence&) = delete;
    Fence& operator=(const Fence&) = delete;
    // Waits for the device to be idle, then destroys the fence. A destructor cannot
    // report a failed wait, so that stops the program.
    ~Fence();

    VkFence vulkan_fence() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }

    // Back to unsignalled. The fence must not be in use by a pending submission.
    std::expected<void, ResetFenceError> reset() const;
    // Waits until the fence is signalled, at most `timeout_ns` nanoseconds (none: no
    // limit). A wait that times out is the `Other` case holding VK_TIMEOUT.
    std::expected<void, WaitForFenceError> wait(std::optional<std::uint64_t> timeout_ns = std::nullopt) const;

private:
    Fence(VkFence handle, std::shared_ptr<Device> device) : handle_(handle), device_(std::move(device)) {}

    VkFence handle_;
    std::shared_ptr<Device> device_;
};

std::string debug_string(const Fence& fence);

}  // namespace lla
