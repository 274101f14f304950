#pragma once

// Device memory and typed host mappings of it.

#include "base/stop.hpp"
#include "engine/lla/builder.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

namespace lla {

// ---------------------------------------------------------------------------
// Allocate info

LLA_BUILDER_DECLARE(MemoryAllocateInfoBuilder);
struct MemoryAllocateInfo {
    VkDeviceSize allocation_size = 0;
    std::uint32_t memory_type_index = 0;
    static MemoryAllocateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(MemoryAllocateInfoBuilder, MemoryAllocateInfo)
LLA_BUILDER_FIELD(allocation_size, 0, required)
LLA_BUILDER_FIELD(memory_type_index, 1, required)
LLA_BUILDER_END(MemoryAllocateInfoBuilder, MemoryAllocateInfo)

template <class T>
class MappedDeviceMemory;

// One allocation of device memory, freed with vkFreeMemory when the last holder
// lets go. Buffers and images bound to it hold it, and so does a mapping.
class DeviceMemory {
public:
    static std::expected<std::shared_ptr<DeviceMemory>, AllocateMemoryError> create(std::shared_ptr<Device> device,
                                                                                   const MemoryAllocateInfo& info);
    // Adopts `raw`, an allocation of `size` bytes of memory type `memory_type_index`
    // on `device`; freed with the wrapper.
    static std::shared_ptr<DeviceMemory> from_raw_parts(VkDeviceMemory raw, std::shared_ptr<Device> device,
                                                        VkDeviceSize size, std::uint32_t memory_type_index);

    DeviceMemory(const DeviceMemory&) = delete;
    DeviceMemory& operator=(const DeviceMemory&) = delete;
    ~DeviceMemory();

    VkDeviceMemory vulkan_device_memory() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    VkDeviceSize size() const { return size_; }
    // The index of the memory type it was allocated from, among the physical
    // device's memory types.
    std::uint32_t memory_type_index() const { return memory_type_index_; }
    // True while a `MappedDeviceMemory` of it lives.
    bool is_mapped() const { return mapped_; }

private:
    template <class T>
    friend class MappedDeviceMemory;

    DeviceMemory(VkDeviceMemory handle, std::shared_ptr<Device> device, VkDeviceSize size,
                 std::uint32_t memory_type_index)
        : handle_(handle), device_(std::move(device)), size_(size), memory_type_index_(memory_type_index) {}

    // Maps `size` bytes at `offset`. Vulkan allows one mapping of an allocation at a
    // time and no empty or out-of-range one; asking for that stops the program.
    std::expected<void*, MapMemoryError> map_bytes(VkDeviceSize offset, VkDeviceSize size, VkMemoryMapFlags flags);
    void unmap();
    // Flushes the mapped `size` bytes at `offset` (see `MappedDeviceMemory::flush`).
    std::expected<void, FlushMappedMemoryRangesError> flush_bytes(VkDeviceSize offset, VkDeviceSize size) const;

    VkDeviceMemory handle_;
    std::shared_ptr<Device> device_;
    VkDeviceSize size_;
    std::uint32_t memory_type_index_;
    bool mapped_ = false;
};

std::string debug_string(const DeviceMemory& memory);

// A mapped range of device memory seen as `count` values of `T`. Holds the memory,
// so it cannot be freed while mapped; unmaps when destroyed. Move-only.
template <class T>
class MappedDeviceMemory {
    static_assert(std::is_trivially_copyable_v<T>, "Mapped memory holds plain bytes");

public:
    MappedDeviceMemory(MappedDeviceMemory&& other) noexcept
        : memory_(std::move(other.memory_)), data_(std::exchange(other.data_, nullptr)), count_(other.count_),
          byte_offset_(other.byte_offset_) {}
    MappedDeviceMemory& operator=(MappedDeviceMemory&& other) noexcept {
        if (this != &other) {
            release();
            memory_ = std::move(other.memory_);
            data_ = std::exchange(other.data_, nullptr);
            count_ = other.count_;
            byte_offset_ = other.byte_offset_;
        }
        return *this;
    }
    MappedDeviceMemory(const MappedDeviceMemory&) = delete;
    MappedDeviceMemory& operator=(const MappedDeviceMemory&) = delete;
    ~MappedDeviceMemory() { release(); }

    std::span<T> data() { return {data_, count_}; }
    std::span<const T> data() const { return {data_, count_}; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return count_; }

    const std::shared_ptr<DeviceMemory>& memory() const { return memory_; }

    // Makes the host's writes through this mapping visible to the device, which
    // memory without VK_MEMORY_PROPERTY_HOST_COHERENT_BIT needs before the device
    // reads it (flushing coherent memory is allowed and does nothing). Flushes the
    // whole mapped range. Vulkan flushes whole atoms of nonCoherentAtomSize bytes:
    // a mapping that does not start at a multiple of it, or does not end at one
    // short of the end of the allocation, cannot be flushed and stops the program.
    // Mapping the whole allocation always can.
    std::expected<void, FlushMappedMemoryRangesError> flush() const {
        return memory_->flush_bytes(byte_offset_, byte_size());
    }

    // The mapped range in bytes from the start of the allocation.
    VkDeviceSize byte_offset() const { return byte_offset_; }
    VkDeviceSize byte_size() const { return count_ * sizeof(T); }

private:
    template <class U>
    friend std::expected<MappedDeviceMemory<U>, MapMemoryError> map(const std::shared_ptr<DeviceMemory>&, VkDeviceSize,
                                                                     VkDeviceSize, VkMemoryMapFlags);

    MappedDeviceMemory(std::shared_ptr<DeviceMemory> memory, T* data, std::size_t count, VkDeviceSize byte_offset)
        : memory_(std::move(memory)), data_(data), count_(count), byte_offset_(byte_offset) {}

    static std::expected<MappedDeviceMemory, MapMemoryError> create(const std::shared_ptr<DeviceMemory>& memory,
                                                                    VkDeviceSize offset, VkDeviceSize count,
                                                                    VkMemoryMapFlags flags) {
        const VkDeviceSize byte_offset = offset * sizeof(T);
        const VkDeviceSize byte_size = count * sizeof(T);
        if ((offset != 0 && byte_offset / offset != sizeof(T)) || (count != 0 && byte_size / count != sizeof(T))) {
            kartovo::stop("Mapped range overflows the address space");
        }
        auto pointer = memory->map_bytes(byte_offset, byte_size, flags);
        if (!pointer) {
            return std::unexpected(pointer.error());
        }
        return MappedDeviceMemory(memory, static_cast<T*>(*pointer), static_cast<std::size_t>(count), byte_offset);
    }

    void release() {
        if (data_ != nullptr) {
            memory_->unmap();
            data_ = nullptr;
        }
    }

    std::shared_ptr<DeviceMemory> memory_;
    T* data_;
    std::size_t count_;
    VkDeviceSize byte_offset_;
};

// "MappedDeviceMemory { memory: 0x.., data: 0x.., offset: 40, size: 80 }", the
// memory by handle and the range in bytes.
template <class T>
std::string debug_string(const MappedDeviceMemory<T>& mapped) {
    return "MappedDeviceMemory { memory: " + debug_handle(mapped.memory()->vulkan_device_memory()) +
           ", data: " + debug_handle(static_cast<const void*>(mapped.data().data())) +
           ", offset: " + std::to_string(mapped.byte_offset()) + ", size: " + std::to_string(mapped.byte_size()) + " }";
}

// Maps `count` values of `T` starting at value `offset` (so bytes offset*sizeof(T)
// up to (offset+count)*sizeof(T)) of host-visible `memory`.
template <class T>
std::expected<MappedDeviceMemory<T>, MapMemoryError> map(const std::shared_ptr<DeviceMemory>& memory,
                                                         VkDeviceSize offset, VkDeviceSize count,
                                                         VkMemoryMapFlags flags = 0) {
    return MappedDeviceMemory<T>::create(memory, offset, count, flags);
}

}  // namespace lla
