#pragma once

// Images, image views and samplers.

#include "engine/lla/error.hpp"
#include "engine/lla/info.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <expected>
#include <memory>
#include <string>

namespace lla {

// An image with its format and extent and, once bound, the memory behind it.
class Image {
public:
    // Creates the image without memory; its type and 3D extent follow `info.extent`.
    // On failure nothing is created.
    static std::expected<std::shared_ptr<Image>, CreateImageError> create(std::shared_ptr<Device> device,
                                                                         const ImageCreateInfo& info);
    // Adopts `raw`, which is destroyed with the wrapper.
    static std::shared_ptr<Image> from_raw_parts(VkImage raw, std::shared_ptr<Device> device, Extent extent,
                                                 VkFormat format);
    // An image of `swapchain`: the swapchain owns it, so it is never destroyed here.
    static std::shared_ptr<Image> from_raw_parts_with_swapchain(VkImage raw, std::shared_ptr<Device> device,
                                                                std::shared_ptr<Swapchain> swapchain, Extent extent,
                                                                VkFormat format);

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    // Destroys the image unless it belongs to a swapchain, then releases its memory.
    ~Image();

    VkImage vulkan_image() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    // The owning swapchain of a swapchain image, else none.
    const std::shared_ptr<Swapchain>& swapchain() const { return swapchain_; }
    const std::shared_ptr<DeviceMemory>& bound_memory() const { return bound_memory_; }
    VkFormat format() const { return format_; }
    const Extent& extent() const { return extent_; }

    VkMemoryRequirements get_memory_requirements() const;

    // Binds `memory` at byte `offset` and keeps it. On failure `memory` is released
    // and the image stays without memory. Vulkan binds an image's memory once, so
    // binding an image that already has memory, or a swapchain image, stops the
    // program.
    std::expected<void, BindImageMemoryError> bind_memory(std::shared_ptr<DeviceMemory> memory, VkDeviceSize offset);

private:
    Image(VkImage handle, std::shared_ptr<Device> device, std::shared_ptr<Swapchain> swapchain, VkFormat format,
          Extent extent)
        : handle_(handle), device_(std::move(device)), swapchain_(std::move(swapchain)), format_(format),
          extent_(extent) {}

    VkImage handle_;
    std::shared_ptr<Device> device_;
    std::shared_ptr<Swapchain> swapchain_;
    std::shared_ptr<DeviceMemory> bound_memory_;
    VkFormat format_;
    Extent extent_;
};

std::string debug_string(const Image& image);

// The view type that matches an image's dimensionality.
VkImageViewType default_view_type(const Extent& extent);

// A view of an image; keeps the image alive.
class ImageView {
public:
    // Without a view type or format, the view takes the image's dimensionality and
    // format.
    static std::expected<std::shared_ptr<ImageView>, CreateImageViewError> create(const ImageViewCreateInfo& info);
    static std::shared_ptr<ImageView> from_raw_parts(VkImageView raw, std::shared_ptr<Image> image,
                                                     VkImageViewType view_type, VkFormat format);

    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;
    ~ImageView();

    VkImageView vulkan_image_view() const { return handle_; }
    const std::shared_ptr<Image>& image() const { return image_; }
    // What the view was created with, defaults resolved.
    VkImageViewType view_type() const { return view_type_; }
    VkFormat format() const { return format_; }

private:
    ImageView(VkImageView handle, std::shared_ptr<Image> image, VkImageViewType view_type, VkFormat format)
        : handle_(handle), image_(std::move(image)), view_type_(view_type), format_(format) {}

    VkImageView handle_;
    std::shared_ptr<Image> image_;
    VkImageViewType view_type_;
    VkFormat format_;
};

std::string debug_string(const ImageView& view);

class Sampler {
public:
    static std::expected<std::shared_ptr<Sampler>, CreateSamplerError> create(std::shared_ptr<Device> device,
                                                                             const SamplerCreateInfo& info);
    static std::shared_ptr<Sampler> from_raw_parts(VkSampler raw, std::shared_ptr<Device> device);

    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    ~Sampler();

    VkSampler vulkan_sampler() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }

private:
    Sampler(VkSampler handle, std::shared_ptr<Device> device) : handle_(handle), device_(std::move(device)) {}

    VkSampler handle_;
    std::shared_ptr<Device> device_;
};

std::string debug_string(const Sampler& sampler);

// The Vulkan create info of `info`, anisotropy and comparison enabled only when
// they hold a value.
VkSamplerCreateInfo vulkan_sampler_create_info(const SamplerCreateInfo& info);

}  // namespace lla
