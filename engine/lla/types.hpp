#pragma once

// Small value types shared by the whole Vulkan object layer.

#include "base/debug.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lla {

// The wrappers, for headers that only hold them.
class Instance;
class PhysicalDevice;
class Device;
class Queue;
class Buffer;
class BufferView;
class Image;
class ImageView;
class Sampler;
class DeviceMemory;
class Surface;
class Swapchain;
class Semaphore;
class Fence;
class CommandPool;
class CommandBuffer;
class RenderPass;
class Framebuffer;
class ShaderModule;
class PipelineLayout;
class Pipeline;
class DescriptorSetLayout;
class DescriptorPool;
class DescriptorSet;

using kartovo::debug_quoted;

// A Vulkan handle in a debug description: "0x" and the value in hexadecimal.
std::string debug_handle(std::uint64_t handle);
template <class Handle>
    requires std::is_pointer_v<Handle>
std::string debug_handle(Handle handle) {
    return debug_handle(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

// ---------------------------------------------------------------------------

// The size of an image, with as many dimensions as the image has.
class Extent {
public:
    struct Type1D {
        std::uint32_t width;
        friend bool operator==(const Type1D&, const Type1D&) = default;
    };
    struct Type2D {
        std::uint32_t width;
        std::uint32_t height;
        friend bool operator==(const Type2D&, const Type2D&) = default;
    };
    struct Type3D {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t depth;
        friend bool operator==(const Type3D&, const Type3D&) = default;
    };
    using Variant = std::variant<Type1D, Type2D, Type3D>;

    Extent(Type1D extent) : value_(extent) {}
    Extent(Type2D extent) : value_(extent) {}
    Extent(Type3D extent) : value_(extent) {}
    // One, two or three integers give a 1D, 2D or 3D extent.
    Extent(std::uint32_t width) : value_(Type1D{width}) {}
    Extent(std::uint32_t width, std::uint32_t height) : value_(Type2D{width, height}) {}
    Extent(std::uint32_t width, std::uint32_t height, std::uint32_t depth) : value_(Type3D{width, height, depth}) {}

    const Variant& value() const { return value_; }

    // The Vulkan 3D extent, missing dimensions set to 1.
    VkExtent3D vulkan_extent_3d() const;
    // 1D, 2D or 3D after the case.
    VkImageType vulkan_image_type() const;

    friend bool operator==(const Extent&, const Extent&) = default;

private:
    Variant value_;
};

// "Type2D { width: 64, height: 32 }".
std::string debug_string(const Extent& extent);

// Who may use a resource: one queue family at a time, or the listed ones at once.
class SharingMode {
public:
    struct Exclusive {
        friend bool operator==(const Exclusive&, const Exclusive&) = default;
    };
    struct Concurrent {
        std::vector<std::uint32_t> queue_family_indices;
        friend bool operator==(const Concurrent&, const Concurrent&) = default;
    };
    using Variant = std::variant<Exclusive, Concurrent>;

    SharingMode() = default;
    SharingMode(Exclusive mode) : value_(mode) {}
    SharingMode(Concurrent mode) : value_(std::move(mode)) {}

    const Variant& value() const { return value_; }

    VkSharingMode vulkan_sharing_mode() const;
    // Empty for `Exclusive`.
    const std::vector<std::uint32_t>& queue_family_indices() const;

    friend bool operator==(const SharingMode&, const SharingMode&) = default;

private:
    Variant value_;
};

std::string debug_string(const SharingMode& mode);

// The answer to a Vulkan list query: the items, and whether the list is whole
// (false when Vulkan answered VK_INCOMPLETE).
template <class T>
class Enumeration {
public:
    static Enumeration create(std::vector<T> items) { return Enumeration(std::move(items), true); }
    static Enumeration new_incomplete(std::vector<T> items) { return Enumeration(std::move(items), false); }

    bool complete() const { return complete_; }
    const std::vector<T>& items() const& { return items_; }
    std::vector<T> items() && { return std::move(items_); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    Enumeration(std::vector<T> items, bool complete) : items_(std::move(items)), complete_(complete) {}

    std::vector<T> items_;
    bool complete_;
};

}  // namespace lla
