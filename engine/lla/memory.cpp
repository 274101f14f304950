/*
 * Allocates, maps, flushes and frees device memory through the owning device's command table. The
 * mapping calls are private and driven by MappedDeviceMemory: map_bytes checks the range and sets
 * mapped_, flush_bytes relies on that check, and unmap clears the flag again. Failures reported by
 * Vulkan come back as errors, while a range or call order that breaks the rules stops the program.
 */
#include "engine/lla/memory.hpp"

#include "base/stop.hpp"
#include "engine/lla/device.hpp"

namespace lla {

std::expected<std::shared_ptr<DeviceMemory>, AllocateMemoryError> DeviceMemory::create(std::shared_ptr<Device> device,
                                                                                       const MemoryAllocateInfo& info) {
    VkMemoryAllocateInfo allocate_info{};
    allocate_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate_info.allocationSize = info.allocation_size;
    allocate_info.memoryTypeIndex = info.memory_type_index;
    VkDeviceMemory handle = VK_NULL_HANDLE;
    const VkResult result =
        device->commands().vkAllocateMemory(device->vulkan_device(), &allocate_info, nullptr, &handle);
    if (result != VK_SUCCESS) {
        return std::unexpected(AllocateMemoryError::from_result(result));
    }
    return std::shared_ptr<DeviceMemory>(
        new DeviceMemory(handle, std::move(device), info.allocation_size, info.memory_type_index));
}

// Makes no Vulkan call and takes the arguments at their word: `size` becomes the bound for later
// mappings, and `raw` must not be mapped already, since mapped_ starts out false.
std::shared_ptr<DeviceMemory> DeviceMemory::from_raw_parts(VkDeviceMemory raw, std::shared_ptr<Device> device,
                                                           VkDeviceSize size, std::uint32_t memory_type_index) {
    return std::shared_ptr<DeviceMemory>(new DeviceMemory(raw, std::move(device), size, memory_type_index));
}

DeviceMemory::~DeviceMemory() {
    // Members are released only after this body, so device_ still keeps the device alive for the
    // call.
    device_->commands().vkFreeMemory(device_->vulkan_device(), handle_, nullptr);
}

std::expected<void*, MapMemoryError> DeviceMemory::map_bytes(VkDeviceSize offset, VkDeviceSize size,
                                                             VkMemoryMapFlags flags) {
    if (mapped_) {
        kartovo::stop("Device memory is already mapped");
    }
    // Compares with size_ - offset because offset + size could wrap around; the subtraction cannot
    // go below zero once offset < size_ holds. Of 100 bytes, offset 40 allows a size of up to 60.
    if (size == 0 || offset >= size_ || size > size_ - offset) {
        kartovo::stop("Mapped range of " + std::to_string(size) + " bytes at " + std::to_string(offset) +
                      " is empty or outside the allocation of " + std::to_string(size_) + " bytes");
    }
    void* data = nullptr;
    const VkResult result = device_->commands().vkMapMemory(device_->vulkan_device(), handle_, offset, size, flags, &data);
    if (result != VK_SUCCESS) {
        return std::unexpected(MapMemoryError::from_result(result));
    }
    // Set only after success, so that a failed mapping can be tried again.
    mapped_ = true;
    return data;
}

std::expected<void, FlushMappedMemoryRangesError> DeviceMemory::flush_bytes(VkDeviceSize offset,
                                                                          VkDeviceSize size) const {
    if (!mapped_) {
        kartovo::stop("Only mapped device memory can be flushed");
    }
    // The sum cannot wrap, because MappedDeviceMemory passes the range that map_bytes accepted.
    const bool reaches_end = offset + size == size_;
    // Only a range that ends short of the allocation has to be whole atoms; the
    // limit is asked for only then, as whole mappings are the common case.
    if (offset != 0 || !reaches_end) {
        const VkDeviceSize atom = device_->physical_device().get_properties().limits.nonCoherentAtomSize;
        // With atoms of 64 bytes in an allocation of 100, 36 bytes at 64 pass because they reach
        // the end, while 50 bytes at 0 stop the program.
        if (offset % atom != 0 || (!reaches_end && size % atom != 0)) {
            kartovo::stop("Mapped range of " + std::to_string(size) + " bytes at " + std::to_string(offset) +
                          " cannot be flushed: it is not made of whole atoms of " + std::to_string(atom) + " bytes");
        }
    }
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = handle_;
    range.offset = offset;
    // To the end of the allocation, whose size need not be a whole atom.
    range.size = reaches_end ? VK_WHOLE_SIZE : size;
    const VkResult result = device_->commands().vkFlushMappedMemoryRanges(device_->vulkan_device(), 1, &range);
    if (result != VK_SUCCESS) {
        return std::unexpected(FlushMappedMemoryRangesError::from_result(result));
    }
    return {};
}

void DeviceMemory::unmap() {
    device_->commands().vkUnmapMemory(device_->vulkan_device(), handle_);
    mapped_ = false;
}

std::string debug_string(const DeviceMemory& memory) {
    return "DeviceMemory { vulkan_device_memory: " + debug_handle(memory.vulkan_device_memory()) +
           ", device: " + debug_handle(memory.device()->vulkan_device()) + " }";
}

}  // namespace lla
